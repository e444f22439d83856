import { bootstrap } from './app/boot';

bootstrap();
