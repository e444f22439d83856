export { AccountArea } from './AccountArea';
export { AccountOverlay } from './AccountOverlay';
export { account, bindAccount } from './instance';
export { FirstRunDialog, shouldShowFirstRun } from './FirstRunDialog';
export { onFirstRunComplete } from './firstRun';
export {
  type LanguageProfile,
  type ProfileEffects,
  configureProfileEffects,
  detectNativeLanguage,
  normalizeNativeLanguage,
  reconcileProfileWithAccount,
  setLanguageProfile,
  useLanguageProfile,
} from './profile';
export { registerSignInDialog, setSignInOpen, useSignIn } from './signIn';
