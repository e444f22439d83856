#!/usr/bin/env python3
"""A learner's vocabulary of N words with review histories, as the front end stores it.

vocabulary.py db PATH N   -- fills the vocabulary table of an existing lumaread.db
vocabulary.py json N      -- prints the list as one JSON array (for browser tests)

Every entry has two Chinese meanings, a sentence and a video; word i has (7 * i) % 51 reviews
(0 to 50, 25 on average) with an FSRS card, as months of daily reviewing leave it. VOCAB_MAX_REVIEWS
lowers the 50 (a younger vocabulary).
"""
import json, os, sqlite3, sys

RATINGS = ["again", "hard", "good", "easy"]
MAX_REVIEWS = int(os.environ.get("VOCAB_MAX_REVIEWS", "50"))
DAY = 86400000
BASE = 1_700_000_000_000


def word(i):
    letters = "abcdefghijklmnopqrstuvwxyz"
    s, n = "", i
    while True:
        s += letters[n % 26]
        n //= 26
        if n == 0:
            break
    return "w" + s + "ing"


def entry(i):
    w = word(i)
    saved = BASE + i * 60_000
    e = {
        "normalizedWord": w, "word": w, "status": "known" if i % 9 == 0 else "saved",
        "meanings": [f"n. 第{i}个意思，用于例句", "v. 做某事；使发生"],
        "sourceText": f"This is the sentence where {w} appeared in the video number {i % 300}.",
        "videoUrl": f"https://www.youtube.com/watch?v=vid{i % 300:08d}", "videoTitle": f"A video about something interesting number {i % 300}",
        "videoChannelName": "Some Channel", "videoTime": 12 + i % 500,
        "lookupCount": 1 + i % 4, "firstSeenAt": saved, "lastSeenAt": saved, "savedAt": saved,
        "knownCount": 0, "successfulReviewCount": 0, "relearningCount": 0,
    }
    n = (7 * i) % (MAX_REVIEWS + 1)
    if n:
        history, t = [], saved + DAY
        for k in range(n):
            due = t + (k + 1) * DAY
            history.append({"rating": RATINGS[(i + k) % 4], "reviewedAt": t, "nextReviewAt": due, "firstReview": k == 0})
            t = due
        last = history[-1]
        e.update({
            "firstReviewedAt": history[0]["reviewedAt"], "lastReviewedAt": last["reviewedAt"], "nextReviewAt": last["nextReviewAt"],
            "successfulReviewCount": n % 5, "relearningCount": n // 7, "lastSeenAt": last["reviewedAt"],
            "reviewState": {"version": 1, "due": last["nextReviewAt"], "stability": 12.345678 + n, "difficulty": 5.4321,
                            "elapsed_days": n, "scheduled_days": n + 1, "learning_steps": 0, "reps": n, "lapses": n // 7,
                            "state": 2, "last_review": last["reviewedAt"]},
            "reviewHistory": history,
        })
    if e["status"] == "known":
        e["knownAt"] = e["lastSeenAt"]
        e["knownCount"] = 1
    return e


def main():
    if sys.argv[1] == "json":
        print(json.dumps([entry(i) for i in range(int(sys.argv[2]))], ensure_ascii=False, separators=(",", ":")))
        return
    db = sqlite3.connect(sys.argv[2])
    with db:
        for i in range(int(sys.argv[3])):
            e = entry(i)
            db.execute("INSERT OR REPLACE INTO vocabulary(normalized_word, payload, updated_at) VALUES(?, ?, ?)",
                       (e["normalizedWord"], json.dumps(e, ensure_ascii=False, separators=(",", ":")), e["lastSeenAt"]))


main()
