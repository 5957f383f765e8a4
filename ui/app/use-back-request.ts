// The back request (window event `kavori-back`): the first step that applies ends it.
import { useEffect, useRef } from 'preact/hooks';
import type { NavigationAction, NavigationState } from './navigation-state';

export type BackStep = 'calendar' | 'unsavedDialog' | 'dialog' | 'drawers' | 'workspace';

/** Which step takes the back request; `workspace` offers it to the module, then the back stack. */
export function backStep(state: {
  calendarOpen: boolean;
  unsavedDialogOpen: boolean;
  dialogOpen: boolean;
  drawersOpen: boolean;
}): BackStep {
  if (state.calendarOpen) return 'calendar';
  if (state.unsavedDialogOpen) return 'unsavedDialog';
  if (state.dialogOpen) return 'dialog';
  if (state.drawersOpen) return 'drawers';
  return 'workspace';
}

export function useBackRequest(current: {
  navigation: NavigationState;
  dispatch: (action: NavigationAction) => void;
  dialog: unknown;
  closeDialog: () => void;
}): void {
  const live = useRef(current);
  live.current = current;
  useEffect(() => {
    const onBack = () => {
      const { navigation, dispatch, dialog, closeDialog } = live.current;
      const step = backStep({
        calendarOpen: document.querySelector('.kavori-cal-popover') !== null,
        unsavedDialogOpen: navigation.pending !== undefined,
        dialogOpen: dialog !== undefined,
        drawersOpen: navigation.modulesOpen || navigation.plusOpen,
      });
      switch (step) {
        case 'calendar':
          window.dispatchEvent(new Event('kavori-back-cal'));
          return;
        case 'unsavedDialog':
          dispatch({ type: 'keepEditing' });
          return;
        case 'dialog':
          closeDialog();
          return;
        case 'drawers':
          dispatch({ type: 'closeDrawers' });
          return;
        case 'workspace': {
          // The workspace cancels this event when it used the request itself (its own form).
          const consumed = !window.dispatchEvent(
            new Event('kavori-back-module', { cancelable: true }),
          );
          if (!consumed) dispatch({ type: 'back' });
        }
      }
    };
    window.addEventListener('kavori-back', onBack);
    return () => window.removeEventListener('kavori-back', onBack);
  }, []);
}
