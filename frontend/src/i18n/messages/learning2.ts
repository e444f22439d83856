import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // library: comprehension order and the "Watch next" row
  ['理解度', 'Comprehension', '理解度', '이해도', '理解度', 'Comprensión', 'Compreensão', 'Compréhension', 'Mức hiểu'],
  ['接下来看', 'Watch next', '次に見る', '다음에 볼 영상', '接下來看', 'Ver a continuación', 'Assistir a seguir', 'À regarder ensuite', 'Xem tiếp'],
  [
    '含有待复习单词的视频中，只有一个生词的字幕行最多的几个。',
    'Of the videos holding words due for review, those with the most lines that have exactly one unknown word.',
    '復習期限の語を含む動画のうち、未知の語がちょうど 1 つの行が最も多いもの。',
    '복습할 단어가 들어 있는 영상 중 모르는 단어가 딱 하나인 줄이 가장 많은 영상입니다.',
    '含有待複習單字的影片中，只有一個生詞的字幕行最多的幾個。',
    'De los vídeos con palabras pendientes de repaso, los que tienen más líneas con exactamente una palabra desconocida.',
    'Dos vídeos com palavras a revisar, os que têm mais linhas com exatamente uma palavra desconhecida.',
    'Parmi les vidéos contenant des mots à réviser, celles qui ont le plus de lignes avec un seul mot inconnu.',
    'Trong các video có từ cần ôn, những video có nhiều dòng chỉ chứa đúng một từ chưa biết nhất.',
  ],
];

/** Texts of the library's comprehension figures. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
