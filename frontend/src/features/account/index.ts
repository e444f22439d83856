export { AccountArea } from './AccountArea';
export { FirstRunDialog, shouldShowFirstRun } from './FirstRunDialog';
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
