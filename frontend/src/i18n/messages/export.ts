import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // export dialog
  ['导出', 'Export', 'エクスポート', '내보내기', '匯出', 'Exportar', 'Exportar', 'Exporter', 'Xuất'],
  ['Anki 卡片', 'Anki cards', 'Anki カード', 'Anki 카드', 'Anki 卡片', 'Tarjetas de Anki', 'Cartões do Anki', 'Cartes Anki', 'Thẻ Anki'],
  ['每张卡片带有单词、释义、标出单词的句子、句子的译文，以及从本地视频截取的句子音频和画面。', 'Each card has the word, its meanings, the sentence with the word marked, its translation, and the sentence’s audio and picture cut from the local video.', '各カードには単語、意味、単語を強調した文、その訳、ローカル動画から切り出した文の音声と画像が入ります。', '각 카드에는 단어, 뜻, 단어가 표시된 문장, 문장의 번역, 로컬 동영상에서 잘라 낸 문장의 음성과 화면이 들어갑니다.', '每張卡片帶有單字、釋義、標出單字的句子、句子的譯文，以及從本機影片擷取的句子音訊和畫面。', 'Cada tarjeta lleva la palabra, sus significados, la frase con la palabra marcada, su traducción, y el audio y la imagen de la frase sacados del vídeo local.', 'Cada cartão traz a palavra, seus significados, a frase com a palavra marcada, a tradução e o áudio e a imagem da frase tirados do vídeo local.', 'Chaque carte contient le mot, ses sens, la phrase avec le mot en évidence, sa traduction, ainsi que le son et l’image de la phrase tirés de la vidéo locale.', 'Mỗi thẻ có từ, nghĩa, câu với từ được đánh dấu, bản dịch của câu, cùng âm thanh và hình ảnh của câu cắt từ video trên máy.'],
  ['全部已收藏的单词', 'All saved words', '保存したすべての単語', '저장한 모든 단어', '全部已收藏的單字', 'Todas las palabras guardadas', 'Todas as palavras salvas', 'Tous les mots enregistrés', 'Tất cả từ đã lưu'],
  ['牌组', 'Deck', 'デッキ', '덱', '牌組', 'Mazo', 'Baralho', 'Paquet', 'Bộ thẻ'],
  ['{count} 张卡片', '{count} cards', '{count} 枚のカード', '카드 {count}장', '{count} 張卡片', '{count} tarjetas', '{count} cartões', '{count} cartes', '{count} thẻ'],
  ['正在导出…', 'Exporting…', 'エクスポート中…', '내보내는 중…', '正在匯出…', 'Exportando…', 'Exportando…', 'Exportation…', 'Đang xuất…'],
  ['导出 Anki 卡包（.apkg）', 'Export Anki package (.apkg)', 'Anki パッケージ（.apkg）をエクスポート', 'Anki 패키지(.apkg) 내보내기', '匯出 Anki 卡包（.apkg）', 'Exportar paquete de Anki (.apkg)', 'Exportar pacote do Anki (.apkg)', 'Exporter un paquet Anki (.apkg)', 'Xuất gói Anki (.apkg)'],
  ['正在发送到 Anki…', 'Sending to Anki…', 'Anki に送信中…', 'Anki로 보내는 중…', '正在傳送到 Anki…', 'Enviando a Anki…', 'Enviando ao Anki…', 'Envoi vers Anki…', 'Đang gửi tới Anki…'],
  ['发送到正在运行的 Anki', 'Send to running Anki', '起動中の Anki に送る', '실행 중인 Anki로 보내기', '傳送到正在執行的 Anki', 'Enviar a Anki abierto', 'Enviar ao Anki aberto', 'Envoyer vers Anki ouvert', 'Gửi tới Anki đang chạy'],
  ['整个词汇表', 'Whole vocabulary', '単語帳全体', '단어장 전체', '整個詞彙表', 'Todo el vocabulario', 'Vocabulário inteiro', 'Tout le vocabulaire', 'Toàn bộ từ vựng'],
  ['普通文件，任何程序都能打开。', 'Plain files any program can open.', 'どのプログラムでも開ける普通のファイルです。', '어떤 프로그램으로도 열 수 있는 일반 파일입니다.', '一般檔案，任何程式都能開啟。', 'Archivos corrientes que cualquier programa puede abrir.', 'Arquivos comuns que qualquer programa abre.', 'Des fichiers ordinaires que tout programme peut ouvrir.', 'Tệp thông thường, chương trình nào cũng mở được.'],
  ['导出 CSV', 'Export CSV', 'CSV をエクスポート', 'CSV 내보내기', '匯出 CSV', 'Exportar CSV', 'Exportar CSV', 'Exporter en CSV', 'Xuất CSV'],
  ['导出 JSON', 'Export JSON', 'JSON をエクスポート', 'JSON 내보내기', '匯出 JSON', 'Exportar JSON', 'Exportar JSON', 'Exporter en JSON', 'Xuất JSON'],
  ['已导出 {count} 张卡片，其中 {clips} 张带有音频。', 'Exported {count} cards, {clips} with audio.', '{count} 枚のカードをエクスポートしました（音声付き {clips} 枚）。', '카드 {count}장을 내보냈습니다(음성 포함 {clips}장).', '已匯出 {count} 張卡片，其中 {clips} 張帶有音訊。', 'Se exportaron {count} tarjetas, {clips} con audio.', '{count} cartões exportados, {clips} com áudio.', '{count} cartes exportées, dont {clips} avec le son.', 'Đã xuất {count} thẻ, {clips} thẻ có âm thanh.'],
  ['已添加到 Anki：{count} 张卡片。', 'Added to Anki: {count} cards.', 'Anki に追加しました: {count} 枚。', 'Anki에 추가함: 카드 {count}장.', '已新增到 Anki：{count} 張卡片。', 'Añadidas a Anki: {count} tarjetas.', 'Adicionados ao Anki: {count} cartões.', 'Ajoutées à Anki : {count} cartes.', 'Đã thêm vào Anki: {count} thẻ.'],
  ['{count} 张已在 Anki 中。', '{count} were already in Anki.', '{count} 枚はすでに Anki にあります。', '{count}장은 이미 Anki에 있습니다.', '{count} 張已在 Anki 中。', '{count} ya estaban en Anki.', '{count} já estavam no Anki.', '{count} étaient déjà dans Anki.', '{count} thẻ đã có trong Anki.'],
  ['用 Anki 打开', 'Open in Anki', 'Anki で開く', 'Anki에서 열기', '用 Anki 開啟', 'Abrir en Anki', 'Abrir no Anki', 'Ouvrir dans Anki', 'Mở bằng Anki'],
  ['打开所在文件夹', 'Show in folder', 'フォルダーで表示', '폴더에서 보기', '開啟所在資料夾', 'Mostrar en la carpeta', 'Mostrar na pasta', 'Afficher dans le dossier', 'Hiện trong thư mục'],
  ['导出到 Anki（{count}）', 'Export to Anki ({count})', 'Anki にエクスポート（{count}）', 'Anki로 내보내기({count})', '匯出到 Anki（{count}）', 'Exportar a Anki ({count})', 'Exportar para o Anki ({count})', 'Exporter vers Anki ({count})', 'Xuất sang Anki ({count})'],
  ['导出到 Anki', 'Export to Anki', 'Anki にエクスポート', 'Anki로 내보내기', '匯出到 Anki', 'Exportar a Anki', 'Exportar para o Anki', 'Exporter vers Anki', 'Xuất sang Anki'],
  // listening drills in the player
  ['逐句暂停', 'Pause each line', '一文ごとに停止', '문장마다 멈춤', '逐句暫停', 'Pausa por frase', 'Pausa por frase', 'Pause à chaque phrase', 'Dừng từng câu'],
  ['每句结束后暂停（P）', 'Pause at the end of each line (P)', '各文の終わりで一時停止（P）', '문장이 끝날 때마다 일시 정지(P)', '每句結束後暫停（P）', 'Pausar al final de cada frase (P)', 'Pausar no fim de cada frase (P)', 'Mettre en pause à la fin de chaque phrase (P)', 'Tạm dừng ở cuối mỗi câu (P)'],
  ['每句重复播放的次数（N）', 'How many times each line plays (N)', '各文を再生する回数（N）', '문장마다 재생할 횟수(N)', '每句重複播放的次數（N）', 'Cuántas veces suena cada frase (N)', 'Quantas vezes cada frase toca (N)', 'Nombre de lectures de chaque phrase (N)', 'Số lần phát mỗi câu (N)'],
  ['重复 ×{count}', 'Repeat ×{count}', 'リピート ×{count}', '반복 ×{count}', '重複 ×{count}', 'Repetir ×{count}', 'Repetir ×{count}', 'Répéter ×{count}', 'Lặp ×{count}'],
  ['放慢重播这一句（V）', 'Play this line again, slower (V)', 'この文をゆっくり再生（V）', '이 문장을 느리게 다시 재생(V)', '放慢重播這一句（V）', 'Repetir esta frase más despacio (V)', 'Repetir esta frase mais devagar (V)', 'Rejouer cette phrase plus lentement (V)', 'Phát lại câu này chậm hơn (V)'],
  ['慢速', 'Slower', 'ゆっくり', '느리게', '慢速', 'Más lento', 'Mais devagar', 'Plus lent', 'Chậm hơn'],
  ['先听后看：字幕在这一句播完后才显示（B，H 立即显示）', 'Listen first: the caption shows once the line has played (B; H shows it now)', '先に聞く：字幕は文の再生後に表示（B、H ですぐ表示）', '먼저 듣기: 문장이 재생된 뒤에 자막 표시(B, H는 바로 표시)', '先聽後看：字幕在這一句播完後才顯示（B，H 立即顯示）', 'Escucha primero: el subtítulo aparece cuando la frase ha sonado (B; H lo muestra ya)', 'Ouça primeiro: a legenda aparece depois que a frase toca (B; H mostra agora)', 'Écouter d’abord : le sous-titre s’affiche une fois la phrase jouée (B ; H l’affiche tout de suite)', 'Nghe trước: phụ đề hiện sau khi câu phát xong (B; H để hiện ngay)'],
  ['盲听', 'Blind', 'ブラインド', '블라인드', '盲聽', 'A ciegas', 'Às cegas', 'À l’aveugle', 'Nghe mù'],
  ['听写（D）', 'Dictation (D)', 'ディクテーション（D）', '받아쓰기(D)', '聽寫（D）', 'Dictado (D)', 'Ditado (D)', 'Dictée (D)', 'Chính tả (D)'],
  ['听写', 'Dictation', 'ディクテーション', '받아쓰기', '聽寫', 'Dictado', 'Ditado', 'Dictée', 'Chính tả'],
  ['播放视频：每句结束时会暂停，请输入你听到的内容。', 'Play the video: it pauses at the end of each line for you to type what you heard.', '動画を再生してください。各文の終わりで止まるので、聞こえた内容を入力します。', '동영상을 재생하세요. 문장이 끝날 때마다 멈추면 들은 내용을 입력합니다.', '播放影片：每句結束時會暫停，請輸入你聽到的內容。', 'Reproduce el vídeo: se detiene al final de cada frase para que escribas lo que oíste.', 'Reproduza o vídeo: ele pausa no fim de cada frase para você digitar o que ouviu.', 'Lancez la vidéo : elle s’arrête à la fin de chaque phrase pour que vous tapiez ce que vous avez entendu.', 'Phát video: video dừng ở cuối mỗi câu để bạn gõ những gì nghe được.'],
  ['答对 {count}%', '{count}% right', '正解 {count}%', '{count}% 맞음', '答對 {count}%', '{count} % correcto', '{count}% certo', '{count} % juste', 'Đúng {count}%'],
  ['重听这一句', 'Hear the line again', 'もう一度聞く', '다시 듣기', '重聽這一句', 'Volver a oír la frase', 'Ouvir a frase de novo', 'Réécouter la phrase', 'Nghe lại câu này'],
  ['下一句', 'Next line', '次の文', '다음 문장', '下一句', 'Siguiente frase', 'Próxima frase', 'Phrase suivante', 'Câu tiếp theo'],
  ['输入你听到的内容', 'Type what you heard', '聞こえた内容を入力', '들은 내용을 입력하세요', '輸入你聽到的內容', 'Escribe lo que oíste', 'Digite o que você ouviu', 'Tapez ce que vous avez entendu', 'Gõ những gì bạn nghe được'],
  ['核对', 'Check', '答え合わせ', '확인', '核對', 'Comprobar', 'Conferir', 'Vérifier', 'Kiểm tra'],
  ['听写中：字幕已隐藏', 'Dictation: caption hidden', 'ディクテーション中：字幕は非表示', '받아쓰기 중: 자막 숨김', '聽寫中：字幕已隱藏', 'Dictado: subtítulo oculto', 'Ditado: legenda oculta', 'Dictée : sous-titre masqué', 'Đang chính tả: phụ đề đã ẩn'],
  ['字幕已隐藏 · 点击或按 H 显示', 'Caption hidden · click or press H to show', '字幕は非表示 · クリックか H で表示', '자막 숨김 · 클릭하거나 H를 눌러 표시', '字幕已隱藏 · 點擊或按 H 顯示', 'Subtítulo oculto · haz clic o pulsa H para verlo', 'Legenda oculta · clique ou pressione H para mostrar', 'Sous-titre masqué · cliquez ou appuyez sur H pour l’afficher', 'Phụ đề đã ẩn · bấm hoặc nhấn H để hiện'],
  // explain this line
  ['解释这一句', 'Explain this line', 'この文を説明', '이 문장 설명', '解釋這一句', 'Explicar esta frase', 'Explicar esta frase', 'Expliquer cette phrase', 'Giải thích câu này'],
  ['用 AI 解释这一句（E）', 'Explain this line with AI (E)', 'AI でこの文を説明（E）', 'AI로 이 문장 설명(E)', '用 AI 解釋這一句（E）', 'Explicar esta frase con IA (E)', 'Explicar esta frase com IA (E)', 'Expliquer cette phrase avec l’IA (E)', 'Giải thích câu này bằng AI (E)'],
  ['正在解释…', 'Explaining…', '説明しています…', '설명하는 중…', '正在解釋…', 'Explicando…', 'Explicando…', 'Explication…', 'Đang giải thích…'],
  ['重新解释', 'Explain again', 'もう一度説明', '다시 설명', '重新解釋', 'Explicar de nuevo', 'Explicar de novo', 'Expliquer à nouveau', 'Giải thích lại'],
  ['无法连接 AI 服务，请检查网络和 AI 服务设置。', 'Cannot reach the AI service. Check your network and the AI service settings.', 'AI サービスに接続できません。ネットワークと AI サービスの設定を確認してください。', 'AI 서비스에 연결할 수 없습니다. 네트워크와 AI 서비스 설정을 확인하세요.', '無法連線 AI 服務，請檢查網路和 AI 服務設定。', 'No se puede conectar con el servicio de IA. Revisa la red y los ajustes del servicio de IA.', 'Não foi possível conectar ao serviço de IA. Verifique a rede e as configurações do serviço de IA.', 'Impossible de joindre le service d’IA. Vérifiez le réseau et les réglages du service d’IA.', 'Không kết nối được dịch vụ AI. Hãy kiểm tra mạng và cài đặt dịch vụ AI.'],
  ['AI 没有返回解释。', 'The AI returned no explanation.', 'AI から説明が返りませんでした。', 'AI가 설명을 보내지 않았습니다.', 'AI 沒有傳回解釋。', 'La IA no devolvió ninguna explicación.', 'A IA não retornou nenhuma explicação.', 'L’IA n’a renvoyé aucune explication.', 'AI không trả về lời giải thích nào.'],
  ['AI 解释失败', 'AI explanation failed', 'AI の説明に失敗しました', 'AI 설명에 실패했습니다', 'AI 解釋失敗', 'La explicación de la IA falló', 'A explicação da IA falhou', 'L’explication par l’IA a échoué', 'AI giải thích thất bại'],
  // review: the moment from the video
  ['播放原声（V）', 'Play the moment (V)', '元の音声を再生（V）', '원래 음성 재생(V)', '播放原聲（V）', 'Reproducir el momento (V)', 'Tocar o momento (V)', 'Lire le passage (V)', 'Phát đoạn gốc (V)'],
  // shadowing
  ['跟读', 'Shadow', 'シャドーイング', '따라 말하기', '跟讀', 'Repetir en voz alta', 'Repetir em voz alta', 'Répéter à voix haute', 'Nói đuổi'],
  ['录下自己跟读这一句（O）', 'Record yourself saying this line (O)', 'この文を言う自分の声を録音（O）', '이 문장을 말하는 내 목소리 녹음(O)', '錄下自己跟讀這一句（O）', 'Grábate diciendo esta frase (O)', 'Grave-se dizendo esta frase (O)', 'Enregistrez-vous en disant cette phrase (O)', 'Ghi âm bạn nói câu này (O)'],
  ['正在录音…说出这一句', 'Recording… say the line', '録音中… この文を言ってください', '녹음 중… 문장을 말하세요', '正在錄音…說出這一句', 'Grabando… di la frase', 'Gravando… diga a frase', 'Enregistrement… dites la phrase', 'Đang ghi âm… hãy nói câu này'],
  ['停止', 'Stop', '停止', '중지', '停止', 'Detener', 'Parar', 'Arrêter', 'Dừng'],
  ['听我的', 'Hear mine', '自分の声を聞く', '내 목소리 듣기', '聽我的', 'Oír la mía', 'Ouvir a minha', 'Écouter la mienne', 'Nghe của tôi'],
  ['听原声', 'Hear the original', '元の音声を聞く', '원래 음성 듣기', '聽原聲', 'Oír el original', 'Ouvir o original', 'Écouter l’original', 'Nghe bản gốc'],
  ['先我后原声', 'Mine, then the original', '自分の声、次に元の音声', '내 목소리 다음 원래 음성', '先我後原聲', 'La mía y luego el original', 'A minha e depois o original', 'La mienne, puis l’original', 'Của tôi rồi bản gốc'],
  ['重新录音', 'Record again', '録り直す', '다시 녹음', '重新錄音', 'Grabar de nuevo', 'Gravar de novo', 'Réenregistrer', 'Ghi âm lại'],
  ['无法使用麦克风。', 'The microphone is not available.', 'マイクを使用できません。', '마이크를 사용할 수 없습니다.', '無法使用麥克風。', 'El micrófono no está disponible.', 'O microfone não está disponível.', 'Le micro n’est pas disponible.', 'Không dùng được micrô.'],
  // the word as spoken in the video
  ['听这个词在视频里的原声', 'Hear this word as it is said in the video', 'この単語を動画の音声で聞く', '이 단어를 동영상 속 음성으로 듣기', '聽這個詞在影片裡的原聲', 'Oír esta palabra tal como se dice en el vídeo', 'Ouvir esta palavra como é dita no vídeo', 'Écouter ce mot tel qu’il est dit dans la vidéo', 'Nghe từ này như được nói trong video'],
  ['原声', 'In the video', '動画の音声', '원래 음성', '原聲', 'En el vídeo', 'No vídeo', 'Dans la vidéo', 'Trong video'],
  // native errors of the exports
  ['未连接到 Anki：请打开 Anki 并安装 AnkiConnect 插件。', 'Anki is not answering: open Anki and install the AnkiConnect add-on.', 'Anki が応答しません。Anki を開き、AnkiConnect アドオンをインストールしてください。', 'Anki가 응답하지 않습니다. Anki를 열고 AnkiConnect 애드온을 설치하세요.', '未連線到 Anki：請開啟 Anki 並安裝 AnkiConnect 外掛。', 'Anki no responde: abre Anki e instala el complemento AnkiConnect.', 'O Anki não responde: abra o Anki e instale o complemento AnkiConnect.', 'Anki ne répond pas : ouvrez Anki et installez le module AnkiConnect.', 'Anki không phản hồi: hãy mở Anki và cài tiện ích AnkiConnect.'],
  ['Anki 拒绝了请求。', 'Anki refused the request.', 'Anki が要求を拒否しました。', 'Anki가 요청을 거부했습니다.', 'Anki 拒絕了請求。', 'Anki rechazó la solicitud.', 'O Anki recusou o pedido.', 'Anki a refusé la demande.', 'Anki đã từ chối yêu cầu.'],
  ['没有可导出的单词。', 'No words to export.', 'エクスポートする単語がありません。', '내보낼 단어가 없습니다.', '沒有可匯出的單字。', 'No hay palabras que exportar.', 'Não há palavras para exportar.', 'Aucun mot à exporter.', 'Không có từ nào để xuất.'],
];

/** Texts of the exports: Anki cards and pushes, vocabulary files, and their errors. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
