// The root component: picks the window's screen tree from the query parameters.
import { html } from '../shared/html.js';
import { RootServices } from './root-services.js';
import { MainWindow } from './main-window.js';
import { PreferencesWindow, PreviewWindow } from './other-windows.js';
import { PREFERENCES_PAGES } from './windows.js';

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

export function App() {
  const route = routeOf(location.search);
  let screen;
  if (route.screen === 'preferences') {
    screen = html`<${PreferencesWindow} initialPage=${route.page} />`;
  } else if (route.screen === 'preview') {
    screen = html`<${PreviewWindow} session=${route.session} />`;
  } else {
    screen = html`<${MainWindow} />`;
  }
  return html`<${RootServices}>${screen}<//>`;
}
