// The root component: picks the window's screen tree from the query parameters.
import { html } from '../shared/html.js';
import { RootServices } from './root-services.js';
import { MainWindow } from './main-window.js';
import { PdfPreviewEditor } from '../preview/preview-editor.js';
import { PreferencesWindow } from '../preferences/preferences-window.js';
import { routeOf } from './routing.js';

export function App() {
  const route = routeOf(location.search);
  let screen;
  if (route.screen === 'preferences') {
    screen = html`<${PreferencesWindow} initialPage=${route.page} />`;
  } else if (route.screen === 'preview') {
    screen = html`<${PdfPreviewEditor} sessionId=${route.session} />`;
  } else {
    screen = html`<${MainWindow} />`;
  }
  return html`<${RootServices}>${screen}<//>`;
}
