export { LicensesDialog, LicensesNote } from './LicensesDialog';
