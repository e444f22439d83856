import { api, t } from './lib/api.js';
import { DEFAULT_PORT, validPort } from './lib/bridge.js';
import { refreshBadge } from './lib/send.js';

for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
document.documentElement.lang = api.i18n.getUILanguage();
const input = document.getElementById('port');
const saved = document.getElementById('saved');
api.storage.local.get('bridgePort').then(({ bridgePort }) => (input.value = validPort(bridgePort) || DEFAULT_PORT));
document.getElementById('options').addEventListener('submit', async (e) => {
  e.preventDefault();
  const port = validPort(input.value);
  if (!port) {
    saved.textContent = t('optionsInvalid');
    return;
  }
  await api.storage.local.set({ bridgePort: port });
  saved.textContent = t('optionsSaved');
  refreshBadge();
});
