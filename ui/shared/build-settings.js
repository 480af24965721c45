// Values fixed when the program is built: where users reach the maker.
export const MAKER_SITE = 'https://www.halvenor.app';
export const SUPPORT_EMAIL = 'support@halvenor.app';
export const PRIVACY_URL = `${MAKER_SITE}/privacy`;
export const TERMS_URL = `${MAKER_SITE}/terms`;
export const SUPPORT_MAIL_LINK = `mailto:${SUPPORT_EMAIL}?subject=Tessarine%20Issue`;
