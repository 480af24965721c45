// Entry of every window's page: the page rules, then the screen tree its address asks for.
import { html, render } from './shared/html.js';
import { installPageRules } from './frame/page-rules.js';
import { App } from './frame/app.js';

installPageRules();
render(html`<${App} />`, document.getElementById('root'));
