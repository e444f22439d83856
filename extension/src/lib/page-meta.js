// Read inside the page, only when the user acts (popup, menu, shortcut): scripting.executeScript
// serialises this function, so it must not use anything from outside its body.
export function readPageMeta() {
  const clean = (s, max) => (typeof s === 'string' ? s.replace(/\s+/g, ' ').trim().slice(0, max) : '');
  const meta = (...names) => {
    for (const n of names) {
      const el = document.querySelector(`meta[property="${n}"], meta[name="${n}"], meta[itemprop="${n}"]`);
      const v = clean(el?.getAttribute('content'), 500);
      if (v) return v;
    }
    return '';
  };
  const absolute = (u) => {
    try {
      const url = new URL(u, document.baseURI);
      return url.protocol === 'https:' || url.protocol === 'http:' ? url.href.slice(0, 2048) : '';
    } catch {
      return '';
    }
  };
  const authorLink = document.querySelector('[itemprop="author"] [itemprop="name"]');
  const channel =
    clean(authorLink?.getAttribute('content') || authorLink?.textContent, 200) ||
    meta('author', 'article:author', 'og:video:director', 'twitter:creator') ||
    meta('og:site_name');
  const thumb =
    meta('og:image:secure_url', 'og:image', 'og:image:url', 'twitter:image', 'twitter:image:src', 'thumbnailUrl') ||
    document.querySelector('link[rel="image_src"]')?.getAttribute('href') ||
    document.querySelector('video[poster]')?.getAttribute('poster') ||
    '';
  return {
    url: location.href,
    title: meta('og:title', 'twitter:title', 'title') || clean(document.title, 500),
    channel,
    thumbnailUrl: thumb ? absolute(thumb) : '',
  };
}
