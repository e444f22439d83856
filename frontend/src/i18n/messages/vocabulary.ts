import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  ['全部', 'All', 'すべて', '전체', '全部', 'Todas', 'Todas', 'Tous', 'Tất cả'],
  ['学习中', 'Learning', '学習中', '학습 중', '學習中', 'Aprendiendo', 'Aprendendo', 'En cours', 'Đang học'],
  ['已掌握', 'Mastered', '習得済み', '익힘', '已掌握', 'Dominadas', 'Dominadas', 'Maîtrisés', 'Đã thuộc'],
  ['新词', 'New', '新規', '새 단어', '新詞', 'Nueva', 'Nova', 'Nouveau', 'Mới'],
  ['{count} 分钟后', 'In {count}m', '{count}分後', '{count}분 후', '{count} 分鐘後', 'En {count} min', 'Em {count} min', 'Dans {count} min', 'Sau {count} phút'],
  ['{count} 小时后', 'In {count}h', '{count}時間後', '{count}시간 후', '{count} 小時後', 'En {count} h', 'Em {count} h', 'Dans {count} h', 'Sau {count} giờ'],
  ['{count} 天后', 'In {count}d', '{count}日後', '{count}일 후', '{count} 天後', 'En {count} d', 'Em {count} d', 'Dans {count} j', 'Sau {count} ngày'],
  ['筛选词汇', 'Filter vocabulary', '単語を絞り込む', '단어 필터', '篩選詞彙', 'Filtrar vocabulario', 'Filtrar vocabulário', 'Filtrer le vocabulaire', 'Lọc từ vựng'],
  ['排序方式', 'Sort order', '並び順', '정렬 순서', '排序方式', 'Orden', 'Ordem', 'Ordre de tri', 'Thứ tự sắp xếp'],
  ['到期优先', 'Due first', '期限順', '복습 예정 먼저', '到期優先', 'Pendientes primero', 'Pendentes primeiro', 'À réviser d’abord', 'Đến hạn trước'],
  ['最近添加', 'Recently added', '最近追加', '최근 추가', '最近新增', 'Añadidas recientemente', 'Adicionadas recentemente', 'Ajoutés récemment', 'Mới thêm gần đây'],
  ['遗忘最多', 'Most lapsed', '忘れた回数順', '가장 많이 잊은 순', '遺忘最多', 'Más olvidadas', 'Mais esquecidas', 'Les plus oubliés', 'Quên nhiều nhất'],
  ['标为学习中', 'Mark learning', '学習中に戻す', '학습 중으로 표시', '標為學習中', 'Marcar como aprendiendo', 'Marcar como aprendendo', 'Remettre en cours', 'Đánh dấu đang học'],
  ['删除', 'Delete', '削除', '삭제', '刪除', 'Eliminar', 'Excluir', 'Supprimer', 'Xóa'],
  ['选择', 'Select', '選択', '선택', '選擇', 'Seleccionar', 'Selecionar', 'Sélectionner', 'Chọn'],
  ['全选', 'Select all', 'すべて選択', '모두 선택', '全選', 'Seleccionar todo', 'Selecionar tudo', 'Tout sélectionner', 'Chọn tất cả'],
  ['已选 {count} 个', '{count} selected', '{count}件選択中', '{count}개 선택됨', '已選 {count} 個', '{count, plural, one {# seleccionada} other {# seleccionadas}}', '{count, plural, one {# selecionada} other {# selecionadas}}', '{count, plural, one {# sélectionné} other {# sélectionnés}}', 'Đã chọn {count}'],
  ['复习所选（{count}）', 'Review selected ({count})', '選択を復習（{count}）', '선택 항목 복습 ({count})', '複習所選（{count}）', 'Repasar selección ({count})', 'Revisar selecionadas ({count})', 'Réviser la sélection ({count})', 'Ôn các từ đã chọn ({count})'],
  ['完成', 'Done', '完了', '완료', '完成', 'Listo', 'Concluído', 'Terminé', 'Xong'],
  ['{count} 次复习', '{count, plural, one {# review} other {# reviews}}', '復習 {count} 回', '복습 {count}회', '{count} 次複習', '{count, plural, one {# repaso} other {# repasos}}', '{count, plural, one {# revisão} other {# revisões}}', '{count, plural, one {# révision} other {# révisions}}', '{count} lần ôn'],
  ['{count} 次遗忘', '{count, plural, one {# lapse} other {# lapses}}', '忘却 {count} 回', '잊음 {count}회', '{count} 次遺忘', '{count, plural, one {# olvido} other {# olvidos}}', '{count, plural, one {# esquecimento} other {# esquecimentos}}', '{count, plural, one {# oubli} other {# oublis}}', '{count} lần quên'],
  ['播放视频', 'Play video', '動画を再生', '동영상 재생', '播放影片', 'Reproducir vídeo', 'Reproduzir vídeo', 'Lire la vidéo', 'Phát video'],
  ['下载视频', 'Download video', '動画をダウンロード', '동영상 다운로드', '下載影片', 'Descargar vídeo', 'Baixar vídeo', 'Télécharger la vidéo', 'Tải video'],
  ['复习这个词', 'Review word', 'この単語を復習', '이 단어 복습', '複習這個詞', 'Repasar palabra', 'Revisar palavra', 'Réviser ce mot', 'Ôn từ này'],
  ['关闭', 'Close', '閉じる', '닫기', '關閉', 'Cerrar', 'Fechar', 'Fermer', 'Đóng'],
  ['还没有保存的单词', 'No saved words yet', '保存した単語はまだありません', '아직 저장한 단어가 없습니다', '還沒有儲存的單字', 'Aún no hay palabras guardadas', 'Ainda não há palavras salvas', 'Aucun mot enregistré pour l’instant', 'Chưa có từ nào được lưu'],
  ['没有匹配的单词', 'No matching words', '一致する単語はありません', '일치하는 단어가 없습니다', '沒有符合的單字', 'No hay palabras coincidentes', 'Nenhuma palavra corresponde', 'Aucun mot correspondant', 'Không có từ phù hợp'],
  ['请输入要保存的英文单词。', 'Enter an English word to save.', '保存する英単語を入力してください。', '저장할 영어 단어를 입력하세요.', '請輸入要儲存的英文單字。', 'Escribe una palabra en inglés para guardarla.', 'Digite uma palavra em inglês para salvar.', 'Saisissez un mot anglais à enregistrer.', 'Hãy nhập một từ tiếng Anh để lưu.'],
  ['本地词汇数据已损坏。', 'Local vocabulary data is corrupted.', 'ローカルの単語データが破損しています。', '로컬 단어 데이터가 손상되었습니다.', '本機詞彙資料已損壞。', 'Los datos locales de vocabulario están dañados.', 'Os dados locais de vocabulário estão corrompidos.', 'Les données locales du vocabulaire sont corrompues.', 'Dữ liệu từ vựng cục bộ bị hỏng.'],
  ['这个单词已不在本地词汇中。', 'This word is no longer in your local vocabulary.', 'この単語はローカルの単語帳にもうありません。', '이 단어는 더 이상 로컬 단어장에 없습니다.', '這個單字已不在本機詞彙中。', 'Esta palabra ya no está en tu vocabulario local.', 'Esta palavra não está mais no seu vocabulário local.', 'Ce mot n’est plus dans votre vocabulaire local.', 'Từ này không còn trong kho từ vựng cục bộ.'],
  ['词汇仍在加载。', 'Vocabulary is still loading.', '単語帳を読み込み中です。', '단어장을 불러오는 중입니다.', '詞彙仍在載入。', 'El vocabulario aún se está cargando.', 'O vocabulário ainda está carregando.', 'Le vocabulaire est encore en cours de chargement.', 'Từ vựng vẫn đang tải.'],
  ['操作失败', 'Action failed', '操作に失敗しました', '작업에 실패했습니다', '操作失敗', 'La acción falló', 'A ação falhou', 'L’action a échoué', 'Thao tác thất bại'],
];

/** Texts of the words page and the vocabulary store. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
