import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  ['发音', 'Pronounce', '発音', '발음', '發音', 'Pronunciar', 'Pronunciar', 'Prononcer', 'Phát âm'],
  ['美音', 'US', '米音', '미국식', '美音', 'EE. UU.', 'EUA', 'US', 'Mỹ'],
  ['英音', 'UK', '英音', '영국식', '英音', 'R. U.', 'RU', 'UK', 'Anh'],
  ['收藏', 'Save', '保存', '저장', '收藏', 'Guardar', 'Salvar', 'Enregistrer', 'Lưu'],
  ['已收藏', 'Saved', '保存済み', '저장됨', '已收藏', 'Guardada', 'Salva', 'Enregistré', 'Đã lưu'],
  [' 不在离线词典中', ' is not in the offline dictionary', ' はオフライン辞書にありません', '은(는) 오프라인 사전에 없습니다', ' 不在離線詞典中', ' no está en el diccionario sin conexión', ' não está no dicionário offline', ' n’est pas dans le dictionnaire hors ligne', ' không có trong từ điển ngoại tuyến'],
  ['仍然保存', 'Save anyway', 'それでも保存', '그래도 저장', '仍然儲存', 'Guardar de todos modos', 'Salvar mesmo assim', 'Enregistrer quand même', 'Vẫn lưu'],
  ['正在加载词典…', 'Loading dictionary…', '辞書を読み込み中…', '사전을 불러오는 중…', '正在載入詞典…', 'Cargando diccionario…', 'Carregando dicionário…', 'Chargement du dictionnaire…', 'Đang tải từ điển…'],
  ['词典数据', 'Dictionary data', '辞書データ', '사전 데이터', '詞典資料', 'Datos del diccionario', 'Dados do dicionário', 'Données du dictionnaire', 'Dữ liệu từ điển'],
  ['许可证', 'Licence', 'ライセンス', '라이선스', '授權條款', 'Licencia', 'Licença', 'Licence', 'Giấy phép'],
];

/** Texts of the word lookup: lookup panel, pronunciation, dictionary attribution. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
