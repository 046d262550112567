import type { Ref } from 'vue';

/**
 * The "Cancel" of a persistent record dialog: it closes the dialog without a call and lets the page hear of it,
 * so the page can clear what its Part says.
 */
export function useDialogCancel(open: Ref<boolean>, emitCancel: () => void): () => void {
  return () => {
    open.value = false;
    emitCancel();
  };
}
