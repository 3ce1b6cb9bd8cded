/** The application's version, the one value shown in the frame, the settings and the change log. */
export const APP_VERSION = '1.1.25'
