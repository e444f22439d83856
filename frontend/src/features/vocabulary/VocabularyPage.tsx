import { useT } from '../../i18n';
import { PageFrame } from '../../shell/PageFrame';

export function VocabularyPage() {
  const t = useT();
  return <PageFrame title={t('单词')} testId="page-dictionary" />;
}

export default VocabularyPage;
