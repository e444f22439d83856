import type { SingleModule } from "../types";
declare const data: SingleModule;
export default data;
