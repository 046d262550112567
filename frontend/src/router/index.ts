import { createRouter, createWebHashHistory, type Router } from 'vue-router';
import { dismissPageNotices } from '../utils/feedback';
import { routes } from './routes';

// The route lives in the address fragment, so the web view only ever loads the one document.
export function createAppRouter() {
  const router = createRouter({
    history: createWebHashHistory(),
    routes,
    scrollBehavior: () => ({ left: 0, top: 0 }),
  });
  dismissNoticesOnLeave(router);
  return router;
}

/** A page's notices (a failure, a save) leave with it: Quasar shows them over whatever page comes next. */
export function dismissNoticesOnLeave(router: Router): void {
  router.afterEach((to, from, failure) => {
    if (!failure && to.path !== from.path) dismissPageNotices();
  });
}
