import { bootstrap } from './shell/boot';

bootstrap();
