import { useT } from '../../i18n';
import { PageFrame } from '../../shell/PageFrame';

export function AsrPage() {
  const t = useT();
  return <PageFrame title={t('语音识别')} testId="page-asr" />;
}

export default AsrPage;
