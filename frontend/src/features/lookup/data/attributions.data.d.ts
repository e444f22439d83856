import type { DictionaryAttribution } from "../types";
declare const data: DictionaryAttribution[];
export default data;
