import type { ExtraModule } from "../types";
declare const data: ExtraModule;
export default data;
