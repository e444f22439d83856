import { useState } from 'react';
import { translateError, useLocale, useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { Icon } from '../../shell/icons';

/** The library's toolbar: a link to download, and local files to import. */
export function LibraryActions() {
  const t = useT();
  const locale = useLocale();
  const shell = useShell();
  const { api } = shell;
  const [link, setLink] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);

  const pickLocal = async () => {
    setError(null);
    setPicking(true);
    try {
      const n = await api.pickLocalVideos();
      if (n > 0) await Promise.all([shell.reloadTasks(), shell.reloadVideos()]);
    } catch (e) {
      setError(translateError(e, locale));
    } finally {
      setPicking(false);
    }
  };

  return (
    <>
      <form
        className="link-form"
        onSubmit={(e) => {
          e.preventDefault();
          const v = link.trim();
          if (!v || !api.nativeAvailable) return;
          shell.setPendingDownload({ url: v });
          setLink('');
        }}
      >
        <input
          className="text-field"
          type="text"
          value={link}
          placeholder={t('粘贴链接或拖入视频')}
          aria-label={t('粘贴链接或拖入视频')}
          disabled={!api.nativeAvailable}
          onChange={(e) => setLink(e.target.value)}
        />
        <button className="button primary" type="submit" disabled={!api.nativeAvailable || !link.trim()}>
          {t('下载')}
        </button>
      </form>
      <button className="button" data-testid="local-file" disabled={!api.nativeAvailable || picking} onClick={pickLocal}>
        <Icon name="folder" size={16} />
        {t('本地文件')}
      </button>
      {error && (
        <div className="toolbar-error" role="alert">
          {error}
        </div>
      )}
    </>
  );
}
