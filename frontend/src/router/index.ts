import { createRouter, createWebHashHistory } from 'vue-router';
import { routes } from './routes';

// The route lives in the address fragment, so the web view only ever loads the one document.
export function createAppRouter() {
  return createRouter({
    history: createWebHashHistory(),
    routes,
    scrollBehavior: () => ({ left: 0, top: 0 }),
  });
}
