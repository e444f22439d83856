import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // the lookup: the word in other videos of the library
  ['在视频库的其他视频中', 'In other videos of your library', 'ライブラリのほかの動画では', '라이브러리의 다른 동영상에서', '在影片庫的其他影片中', 'En otros vídeos de tu biblioteca', 'Em outros vídeos da sua biblioteca', 'Dans d’autres vidéos de votre bibliothèque', 'Trong các video khác của thư viện'],
  ['在播放器中从这一句开始播放', 'Play from this line in the player', 'プレーヤーでこの文から再生', '플레이어에서 이 문장부터 재생', '在播放器中從這一句開始播放', 'Reproducir desde esta frase en el reproductor', 'Tocar a partir desta frase no player', 'Lire à partir de cette phrase dans le lecteur', 'Phát từ câu này trong trình phát'],
];

/** Texts of the word's other videos and the scoring of shadowing. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
