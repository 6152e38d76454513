import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { backdropProps } from './backdrop';
import { bandLabel, personaOf } from './bands';
import { PemoAvatar, PemoBubble } from './PemoAvatar';
import { isBlank } from './text';

describe('personaOf', () => {
  it.each([
    ['sidekick', 'ragazzo'],
    ['senior_colleague', 'pro'],
    ['coach', 'adulto'],
    ['', 'adulto'],
    [null, 'adulto'],
    [undefined, 'adulto'],
  ])('%s gives %s', (input, persona) => {
    expect(personaOf(input)).toBe(persona);
  });
});

describe('bandLabel', () => {
  it.each([
    ['sereno', 'Sereno'],
    ['attenzione', 'Attenzione'],
    ['a_rischio', 'A rischio'],
    ['ignoto', 'ignoto'],
    ['constructor', 'constructor'],
  ])('%s reads %s', (band, label) => {
    expect(bandLabel(band)).toBe(label);
  });
});

describe('isBlank', () => {
  it.each([
    ['', true],
    [' \t\n', true],
    ['\u00a0\u2003\u0085', true],
    [' x ', false],
  ])('%j is blank: %s', (text, blank) => {
    expect(isBlank(text)).toBe(blank);
  });
});

describe('PemoAvatar', () => {
  function avatar(props: Parameters<typeof PemoAvatar>[0]) {
    const { container } = render(<PemoAvatar {...props} />);
    return container.querySelector('img')!;
  }

  it.each([
    ['pro', 'pemo-pro'],
    ['ragazzo', 'pemo-ragazzo'],
    ['adulto', 'pemo-face'],
    ['sconosciuto', 'pemo-face'],
    [undefined, 'pemo-face'],
  ])('persona %s shows %s', (persona, picture) => {
    expect(avatar({ persona }).getAttribute('src')).toContain(picture);
  });

  it('is decorative, sized and bordered in the band colour', () => {
    const img = avatar({ band: 'a_rischio', size: 40 });
    expect(img).toHaveAttribute('alt', '');
    expect(img).toHaveAttribute('aria-hidden', 'true');
    expect(img.style.width).toBe('40px');
    expect(img.style.height).toBe('40px');
    expect(img.style.border).toBe('3px solid rgb(214, 69, 69)');
    expect(img.style.boxSizing).toBe('border-box');
    expect(img.style.objectFit).toBe('cover');
    expect(img.style.flexShrink).toBe('0');
  });

  it('defaults to 88 px and the calm band', () => {
    const img = avatar({});
    expect(img.style.width).toBe('88px');
    expect(img.style.border).toBe('3px solid rgb(30, 157, 182)');
  });

  it('PemoBubble puts an 80-px avatar beside its content', () => {
    const { container } = render(
      <PemoBubble persona="pro" band="attenzione">
        <p>Ciao</p>
      </PemoBubble>,
    );
    const row = container.querySelector('.pemo-bubble-row')!;
    const img = row.querySelector('img')!;
    expect(img.style.width).toBe('80px');
    expect(img.getAttribute('src')).toContain('pemo-pro');
    expect(row.querySelector('.pemo-bubble')).toHaveTextContent('Ciao');
  });
});

describe('backdropProps', () => {
  function modal() {
    const onClose = vi.fn();
    render(
      <div className="modal-backdrop" data-testid="backdrop" {...backdropProps(onClose)}>
        <div className="modal">
          <button type="button">Dentro</button>
        </div>
      </div>,
    );
    return { onClose, backdrop: screen.getByTestId('backdrop') };
  }

  it('is a labelled, focusable button', () => {
    const { backdrop } = modal();
    expect(backdrop).toHaveAttribute('role', 'button');
    expect(backdrop).toHaveAttribute('tabindex', '0');
    expect(backdrop).toHaveAttribute('aria-label', 'Chiudi');
  });

  it('closes on a click on the dimmed area, not inside the modal', () => {
    const { onClose, backdrop } = modal();
    fireEvent.click(screen.getByText('Dentro'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(['Enter', ' '])('closes on %j pressed on the backdrop itself', (key) => {
    const { onClose, backdrop } = modal();
    fireEvent.keyDown(screen.getByText('Dentro'), { key });
    expect(onClose).not.toHaveBeenCalled();
    const notPrevented = fireEvent.keyDown(backdrop, { key });
    expect(notPrevented).toBe(false);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('ignores other keys', () => {
    const { onClose, backdrop } = modal();
    fireEvent.keyDown(backdrop, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});
