import { useT } from '../../i18n';
import { PageFrame } from '../../shell/PageFrame';

export function GeneralPage() {
  const t = useT();
  return <PageFrame title={t('通用')} testId="page-general" />;
}

export default GeneralPage;
