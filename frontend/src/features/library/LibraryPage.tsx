import { useT } from '../../i18n';
import { PageFrame } from '../../shell/PageFrame';

export function LibraryPage() {
  const t = useT();
  return <PageFrame title={t('视频')} testId="page-library" />;
}

export default LibraryPage;
