/** Speaks a word with the web view's speech synthesis; silently does nothing without it. */
export function pronounce(word: string, accent: "us" | "uk" = "us"): void {
  try {
    const synth = typeof window !== "undefined" ? window.speechSynthesis : undefined;
    const text = String(word ?? "").trim();
    if (!synth || !text || typeof SpeechSynthesisUtterance === "undefined") return;
    synth.cancel();
    const u = new SpeechSynthesisUtterance(text);
    u.lang = accent === "uk" ? "en-GB" : "en-US";
    u.rate = 0.96;
    synth.speak(u);
  } catch {
    // Speech is a convenience; failures are ignored.
  }
}
