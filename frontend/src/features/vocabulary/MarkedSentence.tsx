import { useMemo } from "react";
import "./vocabulary.css";

/** Marks every case-insensitive occurrence of `word` in `text`. */
export function MarkedSentence({ text, word }: { text: string; word: string }) {
  const parts = useMemo(() => {
    const w = word.trim();
    if (!w) return [text];
    const re = new RegExp(`(${w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")})`, "gi");
    return text.split(re);
  }, [text, word]);
  return (
    <>
      {parts.map((p, i) => (i % 2 === 1 ? <mark key={i}>{p}</mark> : <span key={i}>{p}</span>))}
    </>
  );
}
