/** The application's version, shown in the header badge and on the welcome card. */
export const APP_VERSION = '1.3.7';
