import { useT } from '../../i18n';
import { PageFrame } from '../../shell/PageFrame';

export function AiPage() {
  const t = useT();
  return <PageFrame title={t('AI 服务')} testId="page-ai" />;
}

export default AiPage;
