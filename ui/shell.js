// The page's view of the shell: the object the shell defines before any script runs.
const shell = window.__TESSARINE__;

export const invoke = shell.invoke;
export const event = shell.event;
export const appWindow = shell.window;
export const dialog = shell.dialog;
export const fs = shell.fs;
export const path = shell.path;
export const opener = shell.opener;
export const menu = shell.menu;
export const process = shell.process;
export default shell;
