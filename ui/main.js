// Entry of the main window. For now it shows the product's name; the screens come later.
import { render } from 'preact';
import { html } from 'htm/preact';

function App() {
  return html`<main class="app-shell" data-ready="true"><h1>Tessarine</h1></main>`;
}

render(html`<${App} />`, document.getElementById('root'));
