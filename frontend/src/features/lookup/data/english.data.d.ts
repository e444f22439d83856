import type { EnglishModule } from "../types";
declare const data: EnglishModule;
export default data;
