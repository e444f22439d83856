export { PlayerPage } from './PlayerPage';
export { startPlayerData } from './playerStart';
// The caption style and font choice, shared with the General settings page.
export { FontSelect } from './StylePanel';
export { type SubtitleStyle, readStyle, saveStyle, textShadow } from './style';
// The offer after a transcription heard another language, shared with the library.
export { LanguageOffer } from './LanguageOffer';
