import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // word statuses ("新词" and "学习中" come from the words page)
  ['单词状态', 'Word status', '単語の状態', '단어 상태', '單字狀態', 'Estado de la palabra', 'Estado da palavra', 'État du mot', 'Trạng thái từ'],
  ['已认识', 'Known', '既知', '아는 단어', '已認識', 'Conocida', 'Conhecida', 'Connu', 'Đã biết'],
  ['忽略', 'Ignored', '無視', '무시', '忽略', 'Ignorada', 'Ignorada', 'Ignoré', 'Bỏ qua'],
  ['按 1–4 更改状态', 'Press 1–4 to change the status', '1〜4 キーで状態を変更', '1–4 키로 상태 변경', '按 1–4 變更狀態', 'Pulsa 1–4 para cambiar el estado', 'Pressione 1–4 para mudar o estado', 'Touches 1 à 4 pour changer l’état', 'Nhấn 1–4 để đổi trạng thái'],
  ['单词状态颜色', 'Word status colors', '単語の状態の色', '단어 상태 색상', '單字狀態顏色', 'Colores de estado de las palabras', 'Cores de estado das palavras', 'Couleurs d’état des mots', 'Màu trạng thái từ'],
  ['生词以点线标出，忽略的词变淡。', 'New words are dotted, ignored words are dimmed.', '新しい語は点線、無視した語は薄く表示します。', '새 단어는 점선으로, 무시한 단어는 흐리게 표시합니다.', '生詞以點線標出，忽略的詞變淡。', 'Las palabras nuevas se marcan con puntos y las ignoradas se atenúan.', 'Palavras novas ficam pontilhadas e as ignoradas, esmaecidas.', 'Les mots nouveaux sont pointillés, les mots ignorés atténués.', 'Từ mới được gạch chấm, từ bỏ qua được làm mờ.'],
  // frequency rank in the lookup
  ['口语词频第 {rank} 位', 'No. {rank} in spoken English', '話し言葉の頻度 {rank} 位', '구어 빈도 {rank}위', '口語詞頻第 {rank} 位', 'N.º {rank} en inglés hablado', 'N.º {rank} no inglês falado', 'N° {rank} à l’oral', 'Thứ {rank} trong tiếng Anh nói'],
  [
    '在影视字幕语料中按出现次数的排名（1 为最常用）。',
    'Rank by how often the word occurs in a corpus of film and TV subtitles (1 is the most common).',
    '映画やテレビの字幕コーパスでの出現回数の順位（1 が最も多い）。',
    '영화·TV 자막 코퍼스에서의 출현 빈도 순위(1이 가장 흔함).',
    '在影視字幕語料中按出現次數的排名（1 為最常用）。',
    'Puesto según la frecuencia de la palabra en un corpus de subtítulos de cine y televisión (1 es la más común).',
    'Posição pela frequência da palavra num corpus de legendas de filmes e TV (1 é a mais comum).',
    'Rang selon la fréquence du mot dans un corpus de sous-titres de films et de séries (1 = le plus courant).',
    'Thứ hạng theo tần suất xuất hiện trong kho phụ đề phim và truyền hình (1 là phổ biến nhất).',
  ],
  // comprehension of the current video
  ['认识 {percent}%', 'Known {percent}%', '既知 {percent}%', '아는 단어 {percent}%', '認識 {percent}%', 'Conocidas {percent} %', 'Conhecidas {percent}%', 'Connus {percent} %', 'Đã biết {percent}%'],
  ['{count} 个生词', '{count} unknown words', '未知の語 {count}', '모르는 단어 {count}개', '{count} 個生詞', '{count} palabras desconocidas', '{count} palavras desconhecidas', '{count} mots inconnus', '{count} từ chưa biết'],
  ['{count} 行 i+1', '{count} i+1 lines', 'i+1 の行 {count}', 'i+1 줄 {count}개', '{count} 行 i+1', '{count} líneas i+1', '{count} linhas i+1', '{count} lignes i+1', '{count} dòng i+1'],
  [
    '字幕中你认识的词所占比例、不认识的不同词数，以及恰好只有一个生词的字幕行数。',
    'Share of the subtitle words you know, the distinct words you don’t, and the lines with exactly one unknown word.',
    '字幕の語のうち知っている割合、知らない語の種類数、未知の語がちょうど 1 つの行数。',
    '자막 단어 중 아는 단어의 비율, 모르는 단어의 종류 수, 모르는 단어가 딱 하나인 줄 수.',
    '字幕中你認識的詞所佔比例、不認識的不同詞數，以及恰好只有一個生詞的字幕行數。',
    'Proporción de palabras de los subtítulos que conoces, palabras distintas que no conoces y líneas con exactamente una palabra desconocida.',
    'Proporção das palavras das legendas que você conhece, palavras distintas que não conhece e linhas com exatamente uma palavra desconhecida.',
    'Part des mots des sous-titres que vous connaissez, mots distincts inconnus et lignes comportant exactement un mot inconnu.',
    'Tỉ lệ từ trong phụ đề bạn đã biết, số từ khác nhau chưa biết và số dòng có đúng một từ chưa biết.',
  ],
];

/** Texts of the learner's word statuses and comprehension. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
