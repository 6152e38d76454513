import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { followFocusWithCaret, trackPointerFocus, useStepFocus } from './focus';
import { Modal } from './Modal';

// A page with a button that opens a modal; `dismiss` makes it one the user may close.
function Page({ dismiss, onEscape }: { dismiss: boolean; onEscape?: () => void }) {
  const [open, setOpen] = useState(false);
  const close = () => {
    onEscape?.();
    setOpen(false);
  };
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Apri
      </button>
      <button type="button">Dietro</button>
      {open && (
        <Modal onClose={dismiss ? close : undefined} labelledBy="titolo">
          <h2 id="titolo">Titolo</h2>
          <button type="button">Primo</button>
          <button type="button" onClick={() => setOpen(false)}>
            Ultimo
          </button>
        </Modal>
      )}
    </>
  );
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });
const named = (name: string) => screen.getByRole('button', { name });

function openFrom(dismiss: boolean) {
  const onEscape = vi.fn();
  render(<Page dismiss={dismiss} onEscape={onEscape} />);
  named('Apri').focus();
  fireEvent.click(named('Apri'));
  return onEscape;
}

describe('Modal', () => {
  it('is a dialog named by its heading that takes focus on its first control', () => {
    openFrom(false);
    expect(screen.getByRole('dialog', { name: 'Titolo' })).toHaveAttribute('aria-modal', 'true');
    expect(named('Primo')).toHaveFocus();
  });

  it('keeps the dialog out of its backdrop button, whose contents a screen reader would not read', () => {
    openFrom(true);
    const dialog = screen.getByRole('dialog', { name: 'Titolo' });
    expect(dialog.closest('[role="button"]')).toBeNull();
    expect(named('Chiudi')).toHaveClass('modal-backdrop');
    expect(named('Chiudi').parentElement).toBe(dialog.parentElement);
  });

  it.each([
    ['a dismissable modal, never through its backdrop', true],
    ['an answer-only modal', false],
  ])('keeps Tab and Shift+Tab inside the dialog of %s', (_, dismiss) => {
    openFrom(dismiss);
    named('Ultimo').focus();
    tab();
    expect(named('Primo')).toHaveFocus();
    tab(true);
    expect(named('Ultimo')).toHaveFocus();
    // Focus that got out (a click behind) comes back in with the next Tab.
    screen.getByText('Dietro').focus();
    tab();
    expect(named('Primo')).toHaveFocus();
  });

  it('keeps the backdrop a focusable close button, from which Tab enters the dialog', () => {
    openFrom(true);
    const backdrop = named('Chiudi');
    expect(backdrop).toHaveAttribute('tabindex', '0');
    backdrop.focus();
    tab();
    expect(named('Primo')).toHaveFocus();
    backdrop.focus();
    tab(true);
    expect(named('Ultimo')).toHaveFocus();
    fireEvent.keyDown(backdrop, { key: ' ' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes on Escape when the user may dismiss it, and gives focus back to the opener', () => {
    const onEscape = openFrom(true);
    fireEvent.keyDown(named('Primo'), { key: 'Escape' });
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(named('Apri')).toHaveFocus();
  });

  it('ignores Escape when it must be answered, and still gives focus back when answered', () => {
    openFrom(false);
    fireEvent.keyDown(named('Primo'), { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.click(named('Ultimo'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(named('Apri')).toHaveFocus();
  });

  it('hides what lies behind it from assistive technology while open, and only that', () => {
    render(
      <>
        <Page dismiss />
        <p aria-hidden="true">Decorazione</p>
      </>,
    );
    named('Apri').focus();
    fireEvent.click(named('Apri'));
    const behind = screen.getByText('Dietro');
    expect(behind).toHaveAttribute('inert');
    expect(screen.queryByRole('button', { name: 'Dietro' })).toBeNull();
    // The dialog and its backdrop stay; the reader meets only them.
    expect(screen.getAllByRole('button').map((b) => b.textContent || b.getAttribute('aria-label'))).toEqual([
      'Chiudi',
      'Primo',
      'Ultimo',
    ]);
    fireEvent.keyDown(named('Primo'), { key: 'Escape' });
    expect(behind).not.toHaveAttribute('inert');
    expect(behind).not.toHaveAttribute('aria-hidden');
    expect(named('Apri')).toHaveFocus();
    // What was hidden on purpose stays hidden.
    expect(screen.getByText('Decorazione')).toHaveAttribute('aria-hidden', 'true');
  });

  it("gives focus to the page's first heading when it opened by itself", () => {
    function Evening() {
      const [open, setOpen] = useState(true);
      return (
        <main>
          <h1>Oggi</h1>
          <button type="button">Dietro</button>
          {open && (
            <Modal label="Domanda">
              <button type="button" onClick={() => setOpen(false)}>
                Sì
              </button>
            </Modal>
          )}
        </main>
      );
    }
    render(<Evening />);
    expect(named('Sì')).toHaveFocus();
    fireEvent.click(named('Sì'));
    expect(screen.getByRole('heading', { name: 'Oggi' })).toHaveFocus();
  });

  it('is described by its message', () => {
    render(
      <Modal label="Aiuto" describedBy="messaggio">
        <p id="messaggio">Ci sono.</p>
        <button type="button">Ok</button>
      </Modal>,
    );
    expect(screen.getByRole('dialog', { name: 'Aiuto' })).toHaveAccessibleDescription('Ci sono.');
  });

  it('leaves the keys to the modal drawn on top', () => {
    const below = vi.fn();
    const top = vi.fn();
    render(
      <>
        <Modal onClose={below} label="Sotto">
          <button type="button">Uno</button>
        </Modal>
        <Modal onClose={top} label="Sopra">
          <button type="button">Due</button>
        </Modal>
      </>,
    );
    expect(named('Due')).toHaveFocus();
    // The one below is hidden behind the one on top.
    expect(screen.getByRole('dialog')).toHaveAccessibleName('Sopra');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(top).toHaveBeenCalledTimes(1);
    expect(below).not.toHaveBeenCalled();
  });
});

function Steps() {
  const [step, setStep] = useState(0);
  const box = useStepFocus<HTMLDivElement>(step);
  return (
    <div ref={box}>
      {step === 0 && (
        <button type="button" onClick={() => setStep(1)}>
          Avanti
        </button>
      )}
      {step === 1 && (
        <>
          <p>Testo</p>
          <label>
            Codice
            <input />
          </label>
          <button type="button" onClick={() => setStep(2)}>
            Resta
          </button>
        </>
      )}
      {step === 2 && <h3>Fine</h3>}
    </div>
  );
}

describe('useStepFocus', () => {
  it('moves lost focus to the new step’s first field or heading', () => {
    render(<Steps />);
    expect(document.body).toHaveFocus();
    named('Avanti').focus();
    fireEvent.click(named('Avanti'));
    expect(screen.getByLabelText('Codice')).toHaveFocus();
    // The pressed control is gone with its step: its heading takes focus.
    named('Resta').focus();
    fireEvent.click(named('Resta'));
    expect(screen.getByRole('heading', { name: 'Fine' })).toHaveFocus();
  });
});

describe('trackPointerFocus', () => {
  it('marks focus from the pointer until the next Tab', () => {
    const root = document.createElement('div');
    trackPointerFocus(root);
    fireEvent.pointerDown(document.body);
    expect(root).toHaveAttribute('data-pointer');
    fireEvent.keyDown(document.body, { key: 'a' });
    expect(root).toHaveAttribute('data-pointer');
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(root).not.toHaveAttribute('data-pointer');
  });
});

describe('followFocusWithCaret', () => {
  // jsdom lays nothing out: an element is shown unless it is marked hidden.
  const box = document.createElement('div');
  beforeAll(() => {
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
      return (this.closest('[hidden]') ? [] : [{}]) as unknown as DOMRectList;
    });
    document.body.append(box);
    followFocusWithCaret(document);
  });
  afterAll(() => {
    vi.restoreAllMocks();
    box.remove();
  });
  const focusIn = (el: Element) => el.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
  const caret = () => [document.getSelection()?.anchorNode?.textContent, document.getSelection()?.anchorOffset];

  it.each([
    ['a button on the page: the button itself', '<p>Prima <b>riga</b></p><button id="t">Uno</button>', ['Uno', 0]],
    [
      "a dialog's button: the dialog's title, nothing from behind",
      '<p>Dietro</p><div role="dialog" aria-labelledby="d"><h2 id="d">Titolo</h2><p>Testo</p><button id="t">×</button></div>',
      ['Titolo', 0],
    ],
    [
      'a button in a dialog named without a title: the button itself',
      '<p>Dietro</p><div role="dialog" aria-label="Aiuto"><p>Testo</p><button id="t">Uno</button></div>',
      ['Uno', 0],
    ],
    [
      "hidden and blank texts of the title are passed over",
      '<div role="dialog" aria-labelledby="d"><h2 id="d"><span hidden>Nascosto</span><span aria-hidden="true">✦</span> <span>Titolo</span></h2><button id="t">×</button></div>',
      ['Titolo', 0],
    ],
    ['a link keeps the caret in itself', '<p>Prima</p><a id="t" href="#x">Vai</a>', ['Vai', 0]],
  ])('%s', (_, html, where) => {
    box.innerHTML = html;
    focusIn(box.querySelector('#t')!);
    expect(caret()).toEqual(where);
  });

  it('leaves a field its own caret', () => {
    box.innerHTML = '<button>Uno</button><input value="testo"><div contenteditable="true">nota</div>';
    const [button, input, note] = [box.querySelector('button')!, box.querySelector('input')!, box.querySelector('div')!];
    focusIn(button);
    const before = caret();
    for (const field of [input, note]) {
      focusIn(field);
      expect(caret()).toEqual(before);
    }
  });
});
