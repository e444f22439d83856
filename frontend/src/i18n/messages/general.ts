import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // appearance and languages
  ['外观与语言', 'Appearance & Language', '外観と言語', '화면 및 언어', '外觀與語言', 'Apariencia e idioma', 'Aparência e idioma', 'Apparence et langue', 'Giao diện & ngôn ngữ'],
  ['主题', 'Theme', 'テーマ', '테마', '主題', 'Tema', 'Tema', 'Thème', 'Chủ đề'],
  ['跟随系统', 'System', 'システム', '시스템', '跟隨系統', 'Sistema', 'Sistema', 'Système', 'Hệ thống'],
  ['浅色', 'Light', 'ライト', '라이트', '淺色', 'Claro', 'Claro', 'Clair', 'Sáng'],
  ['深色', 'Dark', 'ダーク', '다크', '深色', 'Oscuro', 'Escuro', 'Sombre', 'Tối'],
  ['学习语言', 'Learning language', '学習言語', '학습 언어', '學習語言', 'Idioma que aprendes', 'Idioma de estudo', 'Langue apprise', 'Ngôn ngữ đang học'],
  ['母语', 'Native language', '母語', '모국어', '母語', 'Idioma nativo', 'Idioma nativo', 'Langue maternelle', 'Tiếng mẹ đẻ'],
  ['更改母语会同时切换界面、词典和翻译语言。', 'Changing it also switches the interface, dictionary and translation language.', '変更するとインターフェース、辞書、翻訳の言語も切り替わります。', '변경하면 인터페이스, 사전, 번역 언어도 함께 바뀝니다.', '變更母語會同時切換介面、詞典和翻譯語言。', 'Al cambiarlo también cambian el idioma de la interfaz, del diccionario y de la traducción.', 'Alterá-lo também muda o idioma da interface, do dicionário e da tradução.', 'La modifier change aussi la langue de l’interface, du dictionnaire et de la traduction.', 'Thay đổi sẽ đồng thời chuyển ngôn ngữ giao diện, từ điển và bản dịch.'],
  ['语言', 'Language', '言語', '언어', '語言', 'Idioma', 'Idioma', 'Langue', 'Ngôn ngữ'],
  // playback
  ['播放设置', 'Playback', '再生', '재생', '播放設定', 'Reproducción', 'Reprodução', 'Lecture', 'Phát lại'],
  ['自动播放', 'Auto-play', '自動再生', '자동 재생', '自動播放', 'Reproducción automática', 'Reprodução automática', 'Lecture automatique', 'Tự động phát'],
  ['默认全屏', 'Default fullscreen', 'デフォルトで全画面', '기본 전체 화면', '預設全螢幕', 'Pantalla completa por defecto', 'Tela cheia por padrão', 'Plein écran par défaut', 'Mặc định toàn màn hình'],
  ['默认沉浸模式', 'Default immersive mode', 'デフォルトで没入モード', '기본 몰입 모드', '預設沉浸模式', 'Modo inmersivo por defecto', 'Modo imersivo por padrão', 'Mode immersif par défaut', 'Mặc định chế độ đắm chìm'],
  ['播放时隐藏主窗口', 'Hide main window while playing', '再生中はメインウィンドウを隠す', '재생 중 메인 창 숨기기', '播放時隱藏主視窗', 'Ocultar la ventana principal al reproducir', 'Ocultar a janela principal durante a reprodução', 'Masquer la fenêtre principale pendant la lecture', 'Ẩn cửa sổ chính khi phát'],
  // subtitle fonts
  ['字幕字体', 'Subtitle font', '字幕フォント', '자막 글꼴', '字幕字型', 'Fuente de subtítulos', 'Fonte das legendas', 'Police des sous-titres', 'Phông chữ phụ đề'],
  ['主字幕字体', 'Primary subtitle font', 'メイン字幕のフォント', '기본 자막 글꼴', '主字幕字型', 'Fuente del subtítulo principal', 'Fonte da legenda principal', 'Police du sous-titre principal', 'Phông phụ đề chính'],
  ['副字幕字体', 'Secondary subtitle font', 'サブ字幕のフォント', '보조 자막 글꼴', '副字幕字型', 'Fuente del subtítulo secundario', 'Fonte da legenda secundária', 'Police du sous-titre secondaire', 'Phông phụ đề phụ'],
  ['敏捷的棕色狐狸跳过了那只懒狗。', 'The quick brown fox jumps over the lazy dog.', '素早い茶色の狐がのろまな犬を飛び越える。', '재빠른 갈색 여우가 게으른 개를 뛰어넘는다.', '敏捷的棕色狐狸跳過了那隻懶狗。', 'El rápido zorro marrón salta sobre el perro perezoso.', 'A rápida raposa marrom pula sobre o cão preguiçoso.', 'Le rapide renard brun saute par-dessus le chien paresseux.', 'Con cáo nâu nhanh nhẹn nhảy qua con chó lười.'],
  // dictionary and storage
  ['词典与存储', 'Dictionary & Storage', '辞書とストレージ', '사전 및 저장소', '詞典與儲存', 'Diccionario y almacenamiento', 'Dicionário e armazenamento', 'Dictionnaire et stockage', 'Từ điển & lưu trữ'],
  ['词典', 'Dictionary', '辞書', '사전', '詞典', 'Diccionario', 'Dicionário', 'Dictionnaire', 'Từ điển'],
  ['视频库文件夹', 'Video library folder', '動画ライブラリのフォルダ', '동영상 라이브러리 폴더', '影片庫資料夾', 'Carpeta de la videoteca', 'Pasta da biblioteca de vídeos', 'Dossier de la vidéothèque', 'Thư mục thư viện video'],
  ['恢复默认', 'Reset to default', 'デフォルトに戻す', '기본값으로 재설정', '恢復預設', 'Restablecer', 'Restaurar padrão', 'Rétablir par défaut', 'Đặt lại mặc định'],
  ['更改…', 'Change…', '変更…', '변경…', '變更…', 'Cambiar…', 'Alterar…', 'Modifier…', 'Thay đổi…'],
  ['打开', 'Open', '開く', '열기', '開啟', 'Abrir', 'Abrir', 'Ouvrir', 'Mở'],
  ['新下载和导入的视频将保存在这里，已有视频保持不动。', 'Newly downloaded and imported videos will be saved here; existing videos remain untouched.', '新しくダウンロード・読み込みした動画はここに保存されます。既存の動画はそのままです。', '새로 다운로드하거나 가져온 동영상은 여기에 저장되며, 기존 동영상은 그대로 유지됩니다.', '新下載和匯入的影片將儲存在這裡，現有影片保持不動。', 'Los vídeos que descargues o importes a partir de ahora se guardarán aquí; los existentes no se tocan.', 'Os vídeos baixados e importados a partir de agora serão salvos aqui; os existentes permanecem intactos.', 'Les vidéos téléchargées et importées désormais seront enregistrées ici ; les vidéos existantes restent intactes.', 'Video tải xuống và nhập mới sẽ được lưu ở đây; video hiện có vẫn giữ nguyên.'],
  // refusals of a new library folder by the native side
  ['所选路径不是文件夹', 'The selected path is not a folder.', '選択したパスはフォルダではありません。', '선택한 경로는 폴더가 아닙니다.', '所選路徑不是資料夾', 'La ruta elegida no es una carpeta.', 'O caminho escolhido não é uma pasta.', 'Le chemin choisi n’est pas un dossier.', 'Đường dẫn đã chọn không phải là thư mục.'],
  ['不能选择当前视频库内的文件夹', 'Choose a folder outside the current video library.', '現在の動画ライブラリの外にあるフォルダを選んでください。', '현재 동영상 라이브러리 밖의 폴더를 선택하세요.', '不能選擇目前影片庫內的資料夾', 'Elige una carpeta fuera de la videoteca actual.', 'Escolha uma pasta fora da biblioteca de vídeos atual.', 'Choisissez un dossier situé hors de la vidéothèque actuelle.', 'Hãy chọn một thư mục nằm ngoài thư viện video hiện tại.'],
  ['所选文件夹位于只读磁盘上', 'The selected folder is on a read-only disk.', '選択したフォルダは読み取り専用のディスク上にあります。', '선택한 폴더가 읽기 전용 디스크에 있습니다.', '所選資料夾位於唯讀磁碟上', 'La carpeta elegida está en un disco de solo lectura.', 'A pasta escolhida está em um disco somente leitura.', 'Le dossier choisi se trouve sur un disque en lecture seule.', 'Thư mục đã chọn nằm trên ổ đĩa chỉ đọc.'],
  ['所选文件夹无法写入', 'The selected folder cannot be written to.', '選択したフォルダに書き込めません。', '선택한 폴더에 쓸 수 없습니다.', '所選資料夾無法寫入', 'No se puede escribir en la carpeta elegida.', 'Não é possível gravar na pasta escolhida.', 'Impossible d’écrire dans le dossier choisi.', 'Không thể ghi vào thư mục đã chọn.'],
  // runtime components
  ['运行组件', 'Runtime Components', 'ランタイムコンポーネント', '런타임 구성 요소', '執行元件', 'Componentes de ejecución', 'Componentes de execução', 'Composants d’exécution', 'Thành phần chạy'],
  ['检查更新', 'Check updates', 'アップデートを確認', '업데이트 확인', '檢查更新', 'Buscar actualizaciones', 'Verificar atualizações', 'Rechercher des mises à jour', 'Kiểm tra cập nhật'],
  ['正在检查…', 'Checking…', '確認中…', '확인하는 중…', '正在檢查…', 'Comprobando…', 'Verificando…', 'Vérification…', 'Đang kiểm tra…'],
  ['检查更新失败', 'Update check failed', 'アップデートの確認に失敗しました', '업데이트 확인에 실패했습니다', '檢查更新失敗', 'No se pudieron buscar actualizaciones', 'Falha ao verificar atualizações', 'Échec de la recherche de mises à jour', 'Kiểm tra cập nhật thất bại'],
  ['全部安装', 'Install all', 'すべてインストール', '모두 설치', '全部安裝', 'Instalar todo', 'Instalar tudo', 'Tout installer', 'Cài tất cả'],
  ['正在安装…', 'Installing…', 'インストール中…', '설치하는 중…', '正在安裝…', 'Instalando…', 'Instalando…', 'Installation…', 'Đang cài đặt…'],
  ['正在更新…', 'Updating…', '更新中…', '업데이트하는 중…', '正在更新…', 'Actualizando…', 'Atualizando…', 'Mise à jour…', 'Đang cập nhật…'],
  ['视频下载与字幕获取', 'Video download & subtitle fetching', '動画のダウンロードと字幕の取得', '동영상 다운로드 및 자막 가져오기', '影片下載與字幕取得', 'Descarga de vídeos y subtítulos', 'Download de vídeos e legendas', 'Téléchargement des vidéos et des sous-titres', 'Tải video & lấy phụ đề'],
  ['媒体封装与音频提取', 'Media muxing & audio extraction', 'メディアの多重化と音声の抽出', '미디어 먹싱 및 오디오 추출', '媒體封裝與音訊擷取', 'Multiplexado de medios y extracción de audio', 'Multiplexação de mídia e extração de áudio', 'Multiplexage et extraction audio', 'Ghép kênh media & trích xuất âm thanh'],
  ['最新 v{version}', 'Latest v{version}', '最新 v{version}', '최신 v{version}', '最新 v{version}', 'Última v{version}', 'Mais recente v{version}', 'Dernière v{version}', 'Mới nhất v{version}'],
  ['更新', 'Update', '更新', '업데이트', '更新', 'Actualizar', 'Atualizar', 'Mettre à jour', 'Cập nhật'],
  ['已是最新', 'Up to date', '最新です', '최신 상태', '已是最新', 'Actualizado', 'Atualizado', 'À jour', 'Đã mới nhất'],
  ['就绪', 'Ready', '準備完了', '준비됨', '就緒', 'Listo', 'Pronto', 'Prêt', 'Sẵn sàng'],
  ['安装', 'Install', 'インストール', '설치', '安裝', 'Instalar', 'Instalar', 'Installer', 'Cài đặt'],
  ['安装在 Lumaread 自己的文件夹中，不会修改你的系统。', 'Installed inside Lumaread’s own folder without modifying your system.', 'Lumaread 専用のフォルダにインストールされ、システムは変更されません。', 'Lumaread 전용 폴더에 설치되며 시스템을 변경하지 않습니다.', '安裝在 Lumaread 自己的資料夾中，不會修改你的系統。', 'Se instala en la carpeta propia de Lumaread sin modificar tu sistema.', 'Instalado na pasta do próprio Lumaread, sem modificar o seu sistema.', 'Installé dans le dossier propre à Lumaread, sans modifier votre système.', 'Được cài trong thư mục riêng của Lumaread, không thay đổi hệ thống của bạn.'],
  // first-run language dialog
  ['选择你的母语', 'Choose your native language', '母語を選んでください', '모국어를 선택하세요', '選擇你的母語', 'Elige tu idioma nativo', 'Escolha seu idioma nativo', 'Choisissez votre langue maternelle', 'Chọn tiếng mẹ đẻ của bạn'],
  ['界面语言、词典和翻译将默认使用这门语言，之后可在设置中更改。', 'The interface, dictionary and translations will use it by default; you can change it later in Settings.', 'インターフェース、辞書、翻訳はこの言語を既定で使います。あとで設定から変更できます。', '인터페이스, 사전, 번역에 기본으로 사용됩니다. 나중에 설정에서 바꿀 수 있습니다.', '介面語言、詞典和翻譯將預設使用這門語言，之後可在設定中變更。', 'La interfaz, el diccionario y las traducciones lo usarán por defecto; puedes cambiarlo después en Ajustes.', 'A interface, o dicionário e as traduções o usarão por padrão; você pode alterá-lo depois em Configurações.', 'L’interface, le dictionnaire et les traductions l’utiliseront par défaut ; vous pourrez la changer plus tard dans les réglages.', 'Giao diện, từ điển và bản dịch sẽ mặc định dùng ngôn ngữ này; bạn có thể đổi sau trong Cài đặt.'],
  ['已有账号？', 'Already have an account?', 'アカウントをお持ちですか？', '이미 계정이 있나요?', '已有帳號？', '¿Ya tienes una cuenta?', 'Já tem uma conta?', 'Vous avez déjà un compte ?', 'Đã có tài khoản?'],
  ['登录以同步', 'Sign in to sync', 'サインインして同期', '로그인하여 동기화', '登入以同步', 'Inicia sesión para sincronizar', 'Entre para sincronizar', 'Connectez-vous pour synchroniser', 'Đăng nhập để đồng bộ'],
  ['开始使用', 'Get Started', 'はじめる', '시작하기', '開始使用', 'Empezar', 'Começar', 'Commencer', 'Bắt đầu'],
];

/** Texts of the General settings page and the first-run language dialog. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
