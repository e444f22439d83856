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
  ['{count} 个生词', '{count, plural, one {# unknown word} other {# unknown words}}', '未知の語 {count}', '모르는 단어 {count}개', '{count} 個生詞', '{count, plural, one {# palabra desconocida} other {# palabras desconocidas}}', '{count, plural, one {# palavra desconhecida} other {# palavras desconhecidas}}', '{count, plural, one {# mot inconnu} other {# mots inconnus}}', '{count} từ chưa biết'],
  ['{count} 行 i+1', '{count, plural, one {# i+1 line} other {# i+1 lines}}', 'i+1 の行 {count}', 'i+1 줄 {count}개', '{count} 行 i+1', '{count, plural, one {# línea i+1} other {# líneas i+1}}', '{count, plural, one {# linha i+1} other {# linhas i+1}}', '{count, plural, one {# ligne i+1} other {# lignes i+1}}', '{count} dòng i+1'],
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
  // statistics screen
  ['统计', 'Statistics', '統計', '통계', '統計', 'Estadísticas', 'Estatísticas', 'Statistiques', 'Thống kê'],
  ['每日复习', 'Reviews per day', '日ごとの復習', '일별 복습', '每日複習', 'Repasos por día', 'Revisões por dia', 'Révisions par jour', 'Số lần ôn mỗi ngày'],
  ['过去一年共复习 {count} 次', '{count, plural, one {# review} other {# reviews}} in the past year', '過去 1 年の復習 {count} 回', '지난 1년간 복습 {count}회', '過去一年共複習 {count} 次', '{count, plural, one {# repaso} other {# repasos}} en el último año', '{count, plural, one {# revisão} other {# revisões}} no último ano', '{count, plural, one {# révision} other {# révisions}} sur l’année écoulée', '{count} lần ôn trong năm qua'],
  ['按间隔的真实记忆率', 'True retention by interval', '間隔ごとの実際の定着率', '간격별 실제 기억률', '按間隔的真實記憶率', 'Retención real por intervalo', 'Retenção real por intervalo', 'Rétention réelle par intervalle', 'Tỉ lệ nhớ thực tế theo khoảng cách'],
  ['再次见到一个词时没有选“忘记”的比例，按距上次复习的天数分组。', 'Share of reviews of a word seen before that were not rated “Again”, by days since its previous review.', '前回の復習からの日数ごとに、既に見た語の復習で「もう一度」を選ばなかった割合。', '이전 복습 이후 지난 일수별로, 본 적 있는 단어의 복습에서 "다시"를 고르지 않은 비율.', '再次見到一個詞時沒有選「忘記」的比例，按距上次複習的天數分組。', 'Proporción de repasos de palabras ya vistas no calificados «Otra vez», según los días desde el repaso anterior.', 'Proporção de revisões de palavras já vistas não avaliadas como “De novo”, pelos dias desde a revisão anterior.', 'Part des révisions de mots déjà vus non notées « À revoir », selon les jours écoulés depuis la révision précédente.', 'Tỉ lệ lần ôn từ đã gặp không chọn “Lại”, theo số ngày từ lần ôn trước.'],
  ['已认识的词', 'Words known', '既知の語', '아는 단어', '已認識的詞', 'Palabras conocidas', 'Palavras conhecidas', 'Mots connus', 'Từ đã biết'],
  ['现在 {count} 个，过去一年每周一点', 'Now {count}; one point a week over the past year', '現在 {count} 語。過去 1 年を週ごとに表示', '현재 {count}개, 지난 1년을 주 단위로 표시', '現在 {count} 個，過去一年每週一點', 'Ahora {count}; un punto por semana durante el último año', 'Agora {count}; um ponto por semana no último ano', 'Actuellement {count} ; un point par semaine sur l’année écoulée', 'Hiện có {count}; mỗi tuần một điểm trong năm qua'],
  ['未来 30 天的复习量', 'Reviews due in the next 30 days', '今後 30 日の復習予定', '앞으로 30일간 복습 예정', '未來 30 天的複習量', 'Repasos previstos en los próximos 30 días', 'Revisões previstas nos próximos 30 dias', 'Révisions prévues dans les 30 prochains jours', 'Số lần ôn đến hạn trong 30 ngày tới'],
  ['今天到期 {count} 个（含逾期）', '{count} due today (overdue included)', '今日が期限 {count} 語（期限切れを含む）', '오늘 복습 {count}개(지난 항목 포함)', '今天到期 {count} 個（含逾期）', '{count} para hoy (incluidas las atrasadas)', '{count} para hoje (incluindo as atrasadas)', '{count} pour aujourd’hui (retards compris)', '{count} từ đến hạn hôm nay (gồm cả quá hạn)'],
  ['复习用时', 'Time spent reviewing', '復習時間', '복습 시간', '複習用時', 'Tiempo de repaso', 'Tempo de revisão', 'Temps passé à réviser', 'Thời gian ôn tập'],
  ['近 30 天', 'Last 30 days', '直近 30 日', '최근 30일', '近 30 天', 'Últimos 30 días', 'Últimos 30 dias', '30 derniers jours', '30 ngày qua'],
  ['全部时间', 'All time', '全期間', '전체 기간', '全部時間', 'Desde el principio', 'Desde o início', 'Depuis le début', 'Toàn bộ thời gian'],
  ['{count} 分钟', '{count} min', '{count} 分', '{count}분', '{count} 分鐘', '{count} min', '{count} min', '{count} min', '{count} phút'],
  ['{hours} 小时 {minutes} 分钟', '{hours} h {minutes} min', '{hours} 時間 {minutes} 分', '{hours}시간 {minutes}분', '{hours} 小時 {minutes} 分鐘', '{hours} h {minutes} min', '{hours} h {minutes} min', '{hours} h {minutes} min', '{hours} giờ {minutes} phút'],
  ['按复习记录之间的间隔估计：相隔 5 分钟以上算新的一轮。', 'Estimated from the gaps between reviews: a gap of over 5 minutes starts a new sitting.', '復習の間隔から推定：5 分以上空くと新しい回とみなします。', '복습 사이의 간격으로 추정: 5분 넘게 비면 새 회차로 봅니다.', '按複習記錄之間的間隔估計：相隔 5 分鐘以上算新的一輪。', 'Estimado a partir de los intervalos entre repasos: una pausa de más de 5 minutos empieza una sesión nueva.', 'Estimado pelos intervalos entre revisões: uma pausa de mais de 5 minutos inicia uma nova sessão.', 'Estimé d’après les écarts entre révisions : une pause de plus de 5 minutes commence une nouvelle séance.', 'Ước tính từ khoảng cách giữa các lần ôn: cách nhau hơn 5 phút là một lượt mới.'],
  // known-word import
  ['导入已认识的词', 'Import known words', '既知の語を取り込む', '아는 단어 가져오기', '匯入已認識的詞', 'Importar palabras conocidas', 'Importar palavras conhecidas', 'Importer des mots connus', 'Nhập các từ đã biết'],
  ['每行一个词的列表、CSV，或卡片软件导出的纯文本（制表符分隔）。', 'A list with one word per line, a CSV, or a flashcard app’s plain-text export (tab-separated).', '1 行 1 語のリスト、CSV、またはカードアプリのテキスト書き出し（タブ区切り）。', '한 줄에 한 단어인 목록, CSV, 또는 카드 앱의 텍스트 내보내기(탭 구분).', '每行一個詞的清單、CSV，或卡片軟體匯出的純文字（定位字元分隔）。', 'Una lista con una palabra por línea, un CSV o la exportación en texto de una app de tarjetas (separada por tabuladores).', 'Uma lista com uma palavra por linha, um CSV ou a exportação em texto de um app de cartões (separada por tabulações).', 'Une liste d’un mot par ligne, un CSV ou l’export texte d’une application de cartes (séparé par des tabulations).', 'Danh sách mỗi dòng một từ, tệp CSV, hoặc bản xuất văn bản của ứng dụng thẻ ghi nhớ (phân tách bằng tab).'],
  ['选择文件', 'Choose a file', 'ファイルを選択', '파일 선택', '選擇檔案', 'Elegir un archivo', 'Escolher um arquivo', 'Choisir un fichier', 'Chọn tệp'],
  ['或粘贴到这里', 'Or paste it here', 'またはここに貼り付け', '또는 여기에 붙여넣기', '或貼上到這裡', 'O pégalo aquí', 'Ou cole aqui', 'Ou collez-le ici', 'Hoặc dán vào đây'],
  ['单词所在的字段', 'Field with the word', '単語のあるフィールド', '단어가 있는 필드', '單字所在的欄位', 'Campo con la palabra', 'Campo com a palavra', 'Champ contenant le mot', 'Trường chứa từ'],
  ['将把 {count} 个词标为已认识', '{count, plural, one {# word} other {# words}} will be marked known', '{count} 語を既知にします', '{count}개 단어를 아는 단어로 표시합니다', '將把 {count} 個詞標為已認識', 'Se marcarán {count, plural, one {# palabra} other {# palabras}} como conocidas', '{count, plural, one {# palavra será marcada} other {# palavras serão marcadas}} como conhecidas', '{count, plural, one {# mot sera marqué} other {# mots seront marqués}} comme connus', 'Sẽ đánh dấu {count} từ là đã biết'],
  ['{count} 个已是已认识', '{count} already known', '{count} 語は既知', '{count}개는 이미 아는 단어', '{count} 個已是已認識', '{count} ya conocidas', '{count} já conhecidas', '{count} déjà connus', '{count} từ đã biết từ trước'],
  ['标为已认识', 'Mark known', '既知にする', '아는 단어로 표시', '標為已認識', 'Marcar como conocidas', 'Marcar como conhecidas', 'Marquer comme connus', 'Đánh dấu đã biết'],
  ['已将 {count} 个词标为已认识', '{count, plural, one {# word} other {# words}} marked known', '{count} 語を既知にしました', '{count}개 단어를 아는 단어로 표시했습니다', '已將 {count} 個詞標為已認識', '{count, plural, one {# palabra marcada} other {# palabras marcadas}} como conocidas', '{count, plural, one {# palavra marcada} other {# palavras marcadas}} como conhecidas', '{count, plural, one {# mot marqué} other {# mots marqués}} comme connus', 'Đã đánh dấu {count} từ là đã biết'],
  // vocabulary-size test
  ['词汇量测试', 'Vocabulary test', '語彙数テスト', '어휘량 테스트', '詞彙量測試', 'Prueba de vocabulario', 'Teste de vocabulário', 'Test de vocabulaire', 'Kiểm tra vốn từ'],
  ['约 40 个词，从最常用到很少见。只在确实知道意思时选“认识”：其中有几个是编造的词。', 'About 40 words, from the most common to rare ones. Choose “I know it” only when you know the meaning: a few of them are made up.', '最もよく使う語からまれな語まで約 40 語。意味を知っているときだけ「知っている」を選んでください。いくつかは作られた語です。', '가장 흔한 단어부터 드문 단어까지 약 40개입니다. 뜻을 알 때만 "알아요"를 고르세요. 몇 개는 지어낸 단어입니다.', '約 40 個詞，從最常用到很少見。只在確實知道意思時選「認識」：其中有幾個是編造的詞。', 'Unas 40 palabras, de las más comunes a las raras. Elige «La conozco» solo si sabes su significado: algunas son inventadas.', 'Cerca de 40 palavras, das mais comuns às raras. Escolha “Conheço” só quando souber o significado: algumas são inventadas.', 'Une quarantaine de mots, des plus courants aux plus rares. Choisissez « Je connais » seulement si vous en connaissez le sens : quelques-uns sont inventés.', 'Khoảng 40 từ, từ phổ biến nhất đến hiếm. Chỉ chọn “Tôi biết” khi bạn biết nghĩa: vài từ là từ bịa.'],
  ['开始', 'Start', '開始', '시작', '開始', 'Empezar', 'Começar', 'Commencer', 'Bắt đầu'],
  ['认识', 'I know it', '知っている', '알아요', '認識', 'La conozco', 'Conheço', 'Je connais', 'Tôi biết'],
  ['不认识', 'I don’t know it', '知らない', '몰라요', '不認識', 'No la conozco', 'Não conheço', 'Je ne connais pas', 'Tôi không biết'],
  ['估计词汇量：约 {count} 个词', 'Estimated vocabulary: about {count} words', '推定語彙数：約 {count} 語', '추정 어휘량: 약 {count}단어', '估計詞彙量：約 {count} 個詞', 'Vocabulario estimado: unas {count} palabras', 'Vocabulário estimado: cerca de {count} palavras', 'Vocabulaire estimé : environ {count} mots', 'Vốn từ ước tính: khoảng {count} từ'],
  ['你认识了 {count} 个编造的词，估计因此不太可靠。', 'You said you knew {count, plural, one {# made-up word} other {# made-up words}}, so the estimate is less certain.', '作られた語を {count} 個「知っている」と答えたため、推定の確かさは下がります。', '지어낸 단어 {count}개를 안다고 답해서 추정이 덜 정확합니다.', '你認識了 {count} 個編造的詞，估計因此不太可靠。', 'Dijiste conocer {count, plural, one {# palabra inventada} other {# palabras inventadas}}, así que la estimación es menos fiable.', 'Você disse conhecer {count, plural, one {# palavra inventada} other {# palavras inventadas}}, então a estimativa é menos confiável.', 'Vous avez dit connaître {count, plural, one {# mot inventé} other {# mots inventés}} : l’estimation est moins sûre.', 'Bạn nói biết {count} từ bịa, nên ước tính kém chắc chắn hơn.'],
  ['将把最常用的 {count} 个词标为已认识；已在词汇中的词保留其复习记录。', 'The {count} most common words will be marked known; words already in your vocabulary keep their review history.', '最もよく使う {count} 語を既知にします。単語帳にある語は復習記録を保ちます。', '가장 흔한 {count}개 단어를 아는 단어로 표시합니다. 단어장에 있는 단어는 복습 기록을 유지합니다.', '將把最常用的 {count} 個詞標為已認識；已在詞彙中的詞保留其複習記錄。', 'Las {count} palabras más comunes se marcarán como conocidas; las que ya están en tu vocabulario conservan su historial de repaso.', 'As {count} palavras mais comuns serão marcadas como conhecidas; as que já estão no seu vocabulário mantêm o histórico de revisões.', 'Les {count} mots les plus courants seront marqués comme connus ; ceux déjà dans votre vocabulaire gardent leur historique de révision.', '{count} từ phổ biến nhất sẽ được đánh dấu đã biết; các từ đã có trong kho giữ nguyên lịch sử ôn.'],
  // desired retention
  ['期望记忆率', 'Desired retention', '目標の定着率', '목표 기억률', '期望記憶率', 'Retención deseada', 'Retenção desejada', 'Rétention souhaitée', 'Tỉ lệ nhớ mong muốn'],
  ['每天的复习量约为 90% 时的 {ratio} 倍；复习时约有 {percent}% 的词会想不起来。', 'About {ratio}× the daily reviews of 90%; about {percent}% of words will not come back to you when reviewed.', '1 日の復習量は 90% のときの約 {ratio} 倍。復習時に約 {percent}% の語を思い出せません。', '하루 복습량은 90%일 때의 약 {ratio}배이며, 복습할 때 약 {percent}%의 단어가 떠오르지 않습니다.', '每天的複習量約為 90% 時的 {ratio} 倍；複習時約有 {percent}% 的詞會想不起來。', 'Unas {ratio} veces los repasos diarios de 90 %; al repasar no recordarás alrededor del {percent} % de las palabras.', 'Cerca de {ratio} vezes as revisões diárias de 90%; ao revisar, você não lembrará de cerca de {percent}% das palavras.', 'Environ {ratio} fois les révisions quotidiennes de 90 % ; à la révision, environ {percent} % des mots ne vous reviendront pas.', 'Khoảng {ratio} lần số lần ôn mỗi ngày so với 90%; khi ôn, khoảng {percent}% số từ bạn sẽ không nhớ ra.'],
];

/** Texts of the learner's word statuses and comprehension. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
