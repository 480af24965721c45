// The pages of the preferences window.
export const PREFERENCES_PAGES = ['settings', 'about'];
