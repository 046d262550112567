import { Dialog, Notify, type QuasarPluginOptions } from 'quasar';

/** Quasar as the app installs it; component tests install the same. */
export const quasarOptions: Partial<QuasarPluginOptions> = {
  plugins: { Dialog, Notify },
};
