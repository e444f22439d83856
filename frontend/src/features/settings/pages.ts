export { GeneralPage } from './GeneralPage';
export { AsrPage } from './AsrPage';
export { AiPage } from './AiPage';
