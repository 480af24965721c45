// Which screen tree a page shows, from its address's query parameters.
import { PREFERENCES_PAGES } from './windows-pages.js';

export function routeOf(search) {
  const params = new URLSearchParams(search);
  const window = params.get('window');
  if (window === 'preferences') {
    const page = params.get('page');
    return { screen: 'preferences', page: PREFERENCES_PAGES.includes(page) ? page : 'settings' };
  }
  if (window === 'preview') return { screen: 'preview', session: params.get('session') ?? '' };
  return { screen: 'main' };
}
