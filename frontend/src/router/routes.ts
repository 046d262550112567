import type { RouteComponent, RouteRecordRaw } from 'vue-router';
import MainLayout from '../layouts/MainLayout.vue';

// Each working page is a route of its own whose content is the shell with the page as its only child, so moving
// between pages builds a new shell and a new page (App.vue keys the view by path).
function inShell(path: string, page: () => Promise<RouteComponent>): RouteRecordRaw {
  return { path, component: MainLayout, children: [{ path: '', component: page }] };
}

export const routes: RouteRecordRaw[] = [
  inShell('/', () => import('../pages/IndexPage.vue')),
  inShell('/CustomFields', () => import('../pages/CustomFieldsPage.vue')),
  inShell('/Credentials', () => import('../pages/CredentialsPage.vue')),
  inShell('/Routines', () => import('../pages/RoutinePage.vue')),
  inShell('/History', () => import('../pages/RunHistoryPage.vue')),
  // Any other path: the not-found page alone, without the shell.
  { path: '/:catchAll(.*)*', component: () => import('../pages/ErrorNotFound.vue') },
];
