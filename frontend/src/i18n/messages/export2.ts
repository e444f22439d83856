import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // the lookup: the word in other videos of the library
  ['在视频库的其他视频中', 'In other videos of your library', 'ライブラリのほかの動画では', '라이브러리의 다른 동영상에서', '在影片庫的其他影片中', 'En otros vídeos de tu biblioteca', 'Em outros vídeos da sua biblioteca', 'Dans d’autres vidéos de votre bibliothèque', 'Trong các video khác của thư viện'],
  ['在播放器中从这一句开始播放', 'Play from this line in the player', 'プレーヤーでこの文から再生', '플레이어에서 이 문장부터 재생', '在播放器中從這一句開始播放', 'Reproducir desde esta frase en el reproductor', 'Tocar a partir desta frase no player', 'Lire à partir de cette phrase dans le lecteur', 'Phát từ câu này trong trình phát'],
  // shadowing: the offline score
  ['评分', 'Score', '採点', '채점', '評分', 'Puntuar', 'Avaliar', 'Noter', 'Chấm điểm'],
  ['用已安装的语音识别模型离线识别你的录音，并与这一句逐词比较', 'Transcribe your recording offline with the installed speech model and compare it word by word with the line', 'インストール済みの音声認識モデルで録音をオフラインで書き起こし、文と単語ごとに比べます', '설치된 음성 인식 모델로 녹음을 오프라인으로 받아 적고 문장과 단어별로 비교합니다', '用已安裝的語音辨識模型離線辨識你的錄音，並與這一句逐字比較', 'Transcribe tu grabación sin conexión con el modelo de voz instalado y la compara palabra por palabra con la frase', 'Transcreve sua gravação offline com o modelo de fala instalado e a compara palavra por palavra com a frase', 'Transcrit votre enregistrement hors ligne avec le modèle vocal installé et le compare mot à mot à la phrase', 'Chép lại bản ghi âm của bạn ngoại tuyến bằng mô hình giọng nói đã cài và so sánh từng từ với câu'],
  ['正在识别你的录音…', 'Transcribing your recording…', '録音を書き起こしています…', '녹음을 받아 적는 중…', '正在辨識你的錄音…', 'Transcribiendo tu grabación…', 'Transcrevendo sua gravação…', 'Transcription de votre enregistrement…', 'Đang chép lại bản ghi âm…'],
  ['识别结果：{text}', 'Heard: {text}', '認識結果: {text}', '인식 결과: {text}', '辨識結果：{text}', 'Se oyó: {text}', 'Ouvido: {text}', 'Entendu : {text}', 'Nghe được: {text}'],
  // native errors of the score
  ['无法读取这段录音。', 'Could not read the recording.', '録音を読み込めませんでした。', '녹음을 읽을 수 없습니다.', '無法讀取這段錄音。', 'No se pudo leer la grabación.', 'Não foi possível ler a gravação.', 'Impossible de lire l’enregistrement.', 'Không đọc được bản ghi âm.'],
  ['识别录音的时间太长，已停止。', 'Transcribing the recording took too long and was stopped.', '録音の書き起こしに時間がかかりすぎたため停止しました。', '녹음을 받아 적는 데 너무 오래 걸려 중지했습니다.', '辨識錄音的時間太長，已停止。', 'La transcripción de la grabación tardó demasiado y se detuvo.', 'A transcrição da gravação demorou demais e foi interrompida.', 'La transcription de l’enregistrement a pris trop de temps et a été arrêtée.', 'Chép lại bản ghi âm mất quá lâu nên đã dừng.'],
  ['录音识别已取消', 'Transcription of the recording canceled', '録音の書き起こしをキャンセルしました', '녹음 받아 적기를 취소했습니다', '錄音辨識已取消', 'Transcripción de la grabación cancelada', 'Transcrição da gravação cancelada', 'Transcription de l’enregistrement annulée', 'Đã hủy chép lại bản ghi âm'],
  ['未找到 ffmpeg，请先在设置中安装。', 'ffmpeg was not found; install it in Settings first.', 'ffmpeg が見つかりません。先に設定でインストールしてください。', 'ffmpeg를 찾을 수 없습니다. 먼저 설정에서 설치하세요.', '找不到 ffmpeg，請先在設定中安裝。', 'No se encontró ffmpeg; instálalo primero en Ajustes.', 'O ffmpeg não foi encontrado; instale-o primeiro nas Configurações.', 'ffmpeg est introuvable ; installez-le d’abord dans les Réglages.', 'Không tìm thấy ffmpeg; hãy cài trong Cài đặt trước.'],
];

/** Texts of the word's other videos and the scoring of shadowing. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
