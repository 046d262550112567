// Component tests mount into an app that has Quasar installed the way the real one does. Test files that run in
// plain Node (no DOM) skip this.
if (typeof window !== 'undefined') {
  const [{ config }, { Quasar }, { quasarOptions }] = await Promise.all([
    import('@vue/test-utils'),
    import('quasar'),
    import('../src/quasar-options'),
  ]);
  config.global.plugins = [[Quasar, quasarOptions]];
}
export {};
