import { useRef, type ReactNode, type Ref } from 'react';
import { backdropProps } from './backdrop';
import { useModalFocus } from './focus';

export interface ModalProps {
  // Given for a modal the user may dismiss: the backdrop and Escape call it.
  onClose?: () => void;
  className?: string;
  // The dialog's name: the id of its heading, or a text when it has none.
  labelledBy?: string;
  label?: string;
  // The id of the dialog's message, read out with its name when it opens.
  describedBy?: string;
  // The dialog box itself, for components that move focus between steps.
  dialogRef?: Ref<HTMLDivElement>;
  children: ReactNode;
}

// A dialog on the dimmed backdrop that holds keyboard focus while it is shown.
// The backdrop is a layer behind the dialog, not around it: a dismissable
// backdrop is a button, and a button's contents are hidden from assistive
// technology, so a dialog inside it could not be read.
export function Modal({
  onClose,
  className = 'modal',
  labelledBy,
  label,
  describedBy,
  dialogRef,
  children,
}: ModalProps) {
  const root = useRef<HTMLDivElement>(null);
  useModalFocus(root, onClose);
  return (
    <div ref={root} className="modal-layer">
      <div className="modal-backdrop" {...(onClose ? backdropProps(onClose) : {})} />
      <div
        ref={dialogRef}
        className={className}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={label}
        aria-describedby={describedBy}
      >
        {children}
      </div>
    </div>
  );
}
