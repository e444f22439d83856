import { useT } from '../../i18n';
import { PageFrame } from '../../shell/PageFrame';

export function ReviewPage() {
  const t = useT();
  return <PageFrame title={t('复习')} testId="page-review" />;
}

export default ReviewPage;
