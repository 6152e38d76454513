import { useEffect, useRef, type RefObject } from 'react';

// Keyboard focus for a page whose controls come and go: where focus lands
// when a modal opens or a step replaces the focused control, and how it stays
// inside the topmost modal.

const TABBABLE =
  'a[href], button:not(:disabled), input:not(:disabled):not([type="hidden"]), select:not(:disabled), ' +
  'textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';
const FIELD_OR_HEADING =
  'input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled), h1, h2, h3, h4';

// The Tab stops inside `root`, the root itself first when it is one.
export function tabStops(root: HTMLElement): HTMLElement[] {
  // In document order: not every DOM gives a selector list's matches in it.
  const inside = Array.from(root.querySelectorAll<HTMLElement>(TABBABLE))
    .filter((el) => el.tabIndex >= 0)
    .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  return root.matches(TABBABLE) && root.tabIndex >= 0 ? [root, ...inside] : inside;
}

// True when nothing holds focus any more: the focused control went away or
// was disabled, and the browser fell back to the body.
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

// Focuses an element that may not take focus by itself (a heading, a card):
// it gets a tab index of -1, so it is focusable without becoming a Tab stop.
export function focusOn(el: HTMLElement): void {
  if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  el.focus();
}

// A new step of a screen or card: its first field or heading, else its first
// control, else the step's box itself.
export function focusStep(root: HTMLElement): void {
  focusOn(root.querySelector<HTMLElement>(FIELD_OR_HEADING) ?? tabStops(root)[0] ?? root);
}

// An opened modal: its first control, else its first heading, else the box.
export function focusModal(dialog: HTMLElement): void {
  focusOn(tabStops(dialog)[0] ?? dialog.querySelector<HTMLElement>('h1, h2, h3, h4') ?? dialog);
}

// Moves focus into the step shown inside the returned element whenever `step`
// changes and the change took focus away; with `onMount`, also when the
// element first appears.
export function useStepFocus<T extends HTMLElement>(step: unknown, onMount = false): RefObject<T | null> {
  const ref = useRef<T>(null);
  const shown = useRef<unknown>(onMount ? undefined : step);
  const mounted = useRef(!onMount);
  useEffect(() => {
    if (mounted.current && Object.is(shown.current, step)) return;
    mounted.current = true;
    shown.current = step;
    if (ref.current && focusLost()) focusStep(ref.current);
  }, [step]);
  return ref;
}

// Open modals, in the order they opened; the one last in the document is
// drawn on top (they share one layer) and takes the keys.
const openModals: HTMLElement[] = [];

function topModal(): HTMLElement | undefined {
  let top: HTMLElement | undefined;
  for (const el of openModals) {
    if (!top || top.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) top = el;
  }
  return top;
}

// Tab and Shift+Tab wrap around inside `root`; from outside they enter it.
export function keepTabInside(root: HTMLElement, e: KeyboardEvent): void {
  const stops = tabStops(root);
  const active = document.activeElement as HTMLElement | null;
  if (stops.length === 0) {
    e.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  let wrapTo: HTMLElement | null = null;
  if (!active || !root.contains(active)) wrapTo = e.shiftKey ? last : first;
  else if (stops.includes(active)) {
    if (e.shiftKey && active === first) wrapTo = last;
    else if (!e.shiftKey && active === last) wrapTo = first;
  } else {
    // A heading or box focused by a step: wrap when no stop lies that way.
    const after = (el: HTMLElement) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING;
    const ahead = stops.some((el) => el !== root && after(el));
    const behind = stops.some((el) => el === root || !after(el));
    if (!e.shiftKey && !ahead) wrapTo = first;
    else if (e.shiftKey && !behind) wrapTo = last;
  }
  if (wrapTo) {
    e.preventDefault();
    wrapTo.focus();
  }
}

// Hides everything but `keep` and its ancestors from the keyboard and from
// assistive technology (inert, and aria-hidden for readers that ignore
// inert), so a screen reader reads a modal alone and nothing behind it cuts
// in. Elements hidden on purpose already are left as they are. Returns the
// undoing.
export function hideOutside(keep: HTMLElement): () => void {
  const hidden: Element[] = [];
  for (let el: Element = keep; el.parentElement && el !== document.body; el = el.parentElement) {
    for (const sibling of Array.from(el.parentElement.children)) {
      if (sibling === el || sibling.localName === 'script' || sibling.localName === 'style') continue;
      if (sibling.hasAttribute('inert') || sibling.getAttribute('aria-hidden') === 'true') continue;
      sibling.setAttribute('inert', '');
      sibling.setAttribute('aria-hidden', 'true');
      hidden.push(sibling);
    }
  }
  return () => {
    for (const el of hidden) {
      el.removeAttribute('inert');
      el.removeAttribute('aria-hidden');
    }
  };
}

// Only the modal on top is left to assistive technology.
let revealBehindTop: (() => void) | null = null;
function hideBehindTop(): void {
  revealBehindTop?.();
  const top = topModal();
  revealBehindTop = top ? hideOutside(top) : null;
}

// While the element is shown: what lies behind it is hidden (hideOutside),
// focus moves into its dialog, Tab stays inside it, Escape calls `onEscape`
// when given; afterwards focus goes back to the control that had it before.
export function useModalFocus(ref: RefObject<HTMLElement | null>, onEscape?: () => void): void {
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  });
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openModals.push(root);
    hideBehindTop();
    // Tab wraps inside the dialog box, so the backdrop beside it (a close
    // button, a Tab stop of its own) is never reached from inside.
    const dialog = root.querySelector<HTMLElement>('[role="dialog"]') ?? root;
    if (!root.contains(document.activeElement)) focusModal(dialog);

    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || topModal() !== root) return;
      if (e.key === 'Escape' && escape.current) {
        e.preventDefault();
        escape.current();
      } else if (e.key === 'Tab') {
        keepTabInside(dialog, e);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      openModals.splice(openModals.indexOf(root), 1);
      // Before focus goes back: an inert control cannot take it.
      hideBehindTop();
      if (!focusLost() && !root.contains(document.activeElement)) return;
      const below = topModal();
      if (opener && opener !== document.body && opener.isConnected && (!below || below.contains(opener))) {
        opener.focus();
      } else if (below) {
        focusModal(below.querySelector<HTMLElement>('[role="dialog"]') ?? below);
      } else {
        // A modal that opened by itself: focus goes to the page's first
        // heading or field, not nowhere, where a screen reader loses its place.
        const main = document.querySelector<HTMLElement>('main');
        if (main) focusStep(main);
      }
    };
  }, [ref]);
}

// Whether the last focus came from the pointer: the stylesheet then draws no
// focus ring, even where the browser would (text fields, focus moved by a
// script after a click). Tab brings the ring back.
export function trackPointerFocus(root: HTMLElement = document.documentElement): void {
  document.addEventListener(
    'pointerdown',
    () => {
      root.dataset.pointer = '';
    },
    true,
  );
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'Tab') delete root.dataset.pointer;
    },
    true,
  );
}

const OWN_CARET = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

// A text a screen reader can hold its place in: shown, and not hidden from it.
function readable(node: Text): boolean {
  const el = node.parentElement;
  return (
    node.data.trim() !== '' &&
    el !== null &&
    !el.closest('[aria-hidden="true"], [inert], script, style') &&
    el.getClientRects().length > 0
  );
}

// The first text a screen reader can hold its place in, inside `root`.
function firstReadable(root: Element): Text | null {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    if (readable(node)) return node;
  }
  return null;
}

// Where the caret goes for a button in a dialog: WebKitGTK gives a button no
// text of its own, so a caret inside one reaches no screen reader, and Orca
// 43 then cannot say all of the dialog from its first control. The dialog's
// title stands for the place. Elsewhere the caret stays in the button: a
// caret moved to a text beside the focus takes Orca 48 there, and a button
// it then activates with Return is no longer focused.
function caretBeside(el: Element): Text | null {
  const dialog = el.closest('[role="dialog"]');
  const id = dialog?.getAttribute('aria-labelledby')?.split(' ')[0];
  const title = id ? el.ownerDocument.getElementById(id) : null;
  return dialog && title && dialog.contains(title) ? firstReadable(title) : null;
}

// Puts the document's caret at each control that takes focus (fields keep
// their own). Screen readers that read a WebKitGTK page from the caret (Orca
// 43's say-all, heading and button keys start there) would otherwise start
// from where the caret was last, which may be a closed dialog or a dropped
// view.
export function followFocusWithCaret(doc: Document = document): void {
  doc.addEventListener('focusin', (e) => {
    const el = e.target;
    if (!(el instanceof Element) || el.closest(OWN_CARET)) return;
    doc.getSelection()?.collapse((el.localName === 'button' && caretBeside(el)) || el, 0);
  });
}
