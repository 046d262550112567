// Shared by the page benchmarks: how long the upload page takes to send its loaded rows.

/**
 * Clicks "Send" on `page` (rows loaded, an environment chosen) and resolves with the milliseconds until the
 * Transaction Summary counts `rows` rows answered, timed inside the page so the test driver's own delays
 * do not count.
 */
export function timePageSend(page, rows) {
  return page.evaluate(
    (total) =>
      new Promise((resolve) => {
        const count = (name) => Number(document.querySelector(`input[data-test="${name}"]`).value);
        const start = performance.now();
        [...document.querySelectorAll('button')].find((b) => b.innerText.trim().endsWith('Send') && !b.innerText.includes('Test')).click();
        const look = () => {
          if (count('success') + count('errors') >= total) resolve(performance.now() - start);
          else setTimeout(look, 20);
        };
        look();
      }),
    rows,
  );
}
