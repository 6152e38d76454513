import type { KeyboardEvent, MouseEvent } from 'react';

// Props that make a modal's dimmed backdrop a close button; clicks and keys
// that start inside the modal itself are left alone.
export function backdropProps(onClose: () => void) {
  return {
    role: 'button',
    tabIndex: 0,
    'aria-label': 'Chiudi',
    onClick: (e: MouseEvent<HTMLElement>) => {
      if (e.target === e.currentTarget) onClose();
    },
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      if (e.target !== e.currentTarget) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        onClose();
      }
    },
  } as const;
}
