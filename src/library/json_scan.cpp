/*
 * Checks and cuts up JSON text without building a tree. A cursor-based scanner validates values by
 * recursive descent, and the splitting functions note the cursor before and after each value to
 * return views into the caller's text, which must therefore outlive them. Compacting validates
 * first and copies afterwards, and the full parser is called only for strings with escapes. The
 * ASCII conversion stands apart: it works on UTF-8 bytes and does not use the scanner.
 */
#include "library/json_scan.h"

#include <cstring>

#include "core/json.h"

namespace lumaread::library::jsonscan {
namespace {

// Nesting uses the call stack, so it is capped: 1000 open arrays or objects pass and one more
// fails.
constexpr int kMaxDepth = 1000;

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A method that fails may leave the cursor midway, so callers give up rather than try another
// reading.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void SkipWs() {
    while (i_ < s_.size() && IsWs(s_[i_])) ++i_;
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  size_t pos() const { return i_; }
  // The zero returned at the end looks like a real NUL byte, which is why callers also ask
  // AtEnd().
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Consume(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++i_;
    return true;
  }

  // Validates one value starting at the current position (white space already skipped).
  bool Value(int depth = 0) {
    if (AtEnd()) return false;
    switch (s_[i_]) {
      case '{': return Object(depth + 1);
      case '[': return Array(depth + 1);
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  bool String() {
    if (!Consume('"')) return false;
    while (i_ < s_.size()) {
      // Fast path over plain bytes.
      const char* p = s_.data() + i_;
      const char* end = s_.data() + s_.size();
      while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
      i_ = static_cast<size_t>(p - s_.data());
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return false;  // control character
      ++i_;
      if (AtEnd()) return false;
      char e = s_[i_++];
      // `strchr` also finds the zero that ends its list, so a NUL byte after the backslash needs
      // its own test.
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (AtEnd() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
          ++i_;
        }
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        return false;
      }
    }
    return false;
  }

  // Stops at the first byte that cannot continue the number and leaves it to the caller. In "[01]"
  // the 0 is accepted, then the array finds 1 where a comma or bracket must stand and fails.
  bool Number() {
    size_t start = i_;
    Consume('-');
    if (Peek() == '0') {
      ++i_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9' && !AtEnd()) ++i_;
    } else {
      return false;
    }
    if (Peek() == '.') {
      ++i_;
      if (!(Peek() >= '0' && Peek() <= '9') || AtEnd()) return false;
      while (Peek() >= '0' && Peek() <= '9' && !AtEnd()) ++i_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++i_;
      if (Peek() == '+' || Peek() == '-') ++i_;
      if (!(Peek() >= '0' && Peek() <= '9') || AtEnd()) return false;
      while (Peek() >= '0' && Peek() <= '9' && !AtEnd()) ++i_;
    }
    return i_ > start;
  }

  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    if (s_.substr(i_, n) != word) return false;
    i_ += n;
    return true;
  }

  bool Array(int depth) {
    if (depth > kMaxDepth || !Consume('[')) return false;
    SkipWs();
    // The empty array is settled before the loop, so in "[1,]" the bracket after the comma is read
    // as a value and refused.
    if (Consume(']')) return true;
    for (;;) {
      SkipWs();
      if (!Value(depth)) return false;
      SkipWs();
      if (Consume(']')) return true;
      if (!Consume(',')) return false;
    }
  }

  bool Object(int depth) {
    if (depth > kMaxDepth || !Consume('{')) return false;
    SkipWs();
    if (Consume('}')) return true;
    for (;;) {
      SkipWs();
      if (!String()) return false;
      SkipWs();
      if (!Consume(':')) return false;
      SkipWs();
      if (!Value(depth)) return false;
      SkipWs();
      if (Consume('}')) return true;
      if (!Consume(',')) return false;
    }
  }

  std::string_view Slice(size_t from, size_t to) const { return s_.substr(from, to - from); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// For `[1, {"a":2}]` the result is the views `1` and `{"a":2}`. An empty array gives an empty
// vector, not std::nullopt; `error` is written only on failure.
std::optional<std::vector<std::string_view>> SplitArray(std::string_view text, std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  Scanner sc(text);
  sc.SkipWs();
  if (sc.Peek() != '[') {
    // Tell "not an array" from "not JSON" by validating what is there.
    Scanner v(text);
    v.SkipWs();
    bool valid = v.Value();
    v.SkipWs();
    return fail(valid && v.AtEnd() ? "JSON value is not an array" : "invalid JSON");
  }
  sc.Consume('[');
  std::vector<std::string_view> out;
  sc.SkipWs();
  if (!sc.Consume(']')) {
    for (;;) {
      sc.SkipWs();
      size_t start = sc.pos();
      // Depth 1 counts the outer array, which was opened here and not through Array().
      if (!sc.Value(1)) return fail("invalid JSON");
      out.push_back(sc.Slice(start, sc.pos()));
      sc.SkipWs();
      if (sc.Consume(']')) break;
      if (!sc.Consume(',')) return fail("invalid JSON");
    }
  }
  sc.SkipWs();
  if (!sc.AtEnd()) return fail("invalid JSON");
  return out;
}

bool AppendCompact(std::string_view value, std::string& out) {
  Scanner sc(value);
  sc.SkipWs();
  // Nothing is appended before the whole value has passed, so a failure leaves `out` as it was.
  if (!sc.Value()) return false;
  sc.SkipWs();
  if (!sc.AtEnd()) return false;
  // Copy outside-string bytes that are not white space; strings verbatim.
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    size_t run = i;
    while (run < n && !IsWs(value[run]) && value[run] != '"') ++run;
    out.append(value.data() + i, run - i);
    i = run;
    if (i >= n) break;
    if (value[i] == '"') {
      // Stepping over two bytes at a backslash keeps an escaped quote from ending the string. The
      // closing quote is certain to be found because the value was validated.
      size_t j = i + 1;
      while (j < n && value[j] != '"') j += (value[j] == '\\') ? 2 : 1;
      out.append(value.data() + i, j + 1 - i);
      i = j + 1;
    } else {
      ++i;  // white space
    }
  }
  return true;
}

std::optional<std::string> DecodeString(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) {
    // Quotes at both ends are not proof of one string: `"a"b"` stops after the a and is refused.
    Scanner sc(token);
    if (!sc.String() || !sc.AtEnd()) return std::nullopt;
    return std::string(inner);
  }
  auto parsed = ParseJson(token);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

// Keys are views into `value`, or into `storage` when they had escapes. A deque keeps its elements
// in place as it grows, so earlier keys stay valid. Repeated keys are all kept in order, and a
// false return can leave some members filled in.
bool ObjectMembers(std::string_view value, std::vector<Member>& members, std::deque<std::string>& storage) {
  members.clear();
  Scanner sc(value);
  sc.SkipWs();
  if (!sc.Consume('{')) return false;
  sc.SkipWs();
  if (!sc.Consume('}')) {
    for (;;) {
      sc.SkipWs();
      size_t key_start = sc.pos();
      if (!sc.String()) return false;
      std::string_view key_token = sc.Slice(key_start, sc.pos());
      std::string_view key = key_token.substr(1, key_token.size() - 2);
      if (key.find('\\') != std::string_view::npos) {
        auto decoded = DecodeString(key_token);
        if (!decoded) return false;
        storage.push_back(std::move(*decoded));
        key = storage.back();
      }
      sc.SkipWs();
      if (!sc.Consume(':')) return false;
      sc.SkipWs();
      size_t value_start = sc.pos();
      if (!sc.Value(1)) return false;
      members.push_back({key, sc.Slice(value_start, sc.pos())});
      sc.SkipWs();
      if (sc.Consume('}')) break;
      if (!sc.Consume(',')) return false;
    }
  }
  sc.SkipWs();
  return sc.AtEnd();
}

std::string ToAscii(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  auto escape = [&out](uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t plain = i;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80) ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    uint32_t cp = len == 4 ? lead & 0x07u : len == 3 ? lead & 0x0Fu : lead & 0x1Fu;
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. Two-byte forms need no test, as
    // a lead from C2 up already gives at least 0x80.
    ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
         !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!ok) {
      escape(0xFFFD);
      // Only one byte is skipped, so a cut-off E2 82 yields two replacement characters.
      ++i;
      continue;
    }
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      escape(0xD800 + (cp >> 10));
      escape(0xDC00 + (cp & 0x3FF));
    } else {
      escape(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace lumaread::library::jsonscan
