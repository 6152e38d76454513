import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installBridgeDouble } from '../app/testBridge';
import { QualityReport } from './QualityReport';

const EXPLANATION = /^Questo è il tuo report personale: solo tu puoi vederlo, nessun altro\. .* Si popolerà tra qualche giorno, man mano che raccogli dati\.$/;
const explanation = (_: string, el: Element | null) => el?.tagName === 'P' && EXPLANATION.test(el.textContent ?? '');

function overall(extra: Record<string, unknown> = {}) {
  return {
    responded: 6,
    precision: 0.666,
    response_rate: 0.5,
    median_response_min: 12.5,
    helpful: 4,
    not_helpful: 2,
    deferred: 1,
    total: 12,
    missed_help: 1,
    ...extra,
  };
}

function mount(reply: () => unknown) {
  const bridge = installBridgeDouble({ get_intervention_quality: reply });
  const view = render(<QualityReport />);
  return { bridge, view };
}

describe('QualityReport', () => {
  it('shows the figures of the window', async () => {
    const { bridge, view } = mount(() => ({ window_days: 30, overall: overall() }));
    expect(screen.getByText('Carico…')).toBeInTheDocument();
    await screen.findByText('Ultimi 30 giorni · solo tuo, privato.');
    expect(bridge.callsOf('get_intervention_quality')).toEqual([{}]);
    const figures = Array.from(view.container.querySelectorAll('.quality-metric')).map((m) => [
      m.querySelector('.quality-value')!.textContent,
      m.querySelector('.quality-label')!.textContent,
    ]);
    expect(figures).toEqual([
      ['67%', 'Suggerimenti utili'],
      ['50%', 'Hai risposto a'],
      ['13 min', 'Tempo medio di risposta'],
    ]);
    expect(screen.getByText('4 utili · 2 non serviti · 1 rimandati, su 12 suggerimenti.')).toBeInTheDocument();
    expect(
      screen.getByText('Hai segnalato 1 momento in cui un aiuto ti è mancato — ne tengo conto per esserci di più.'),
    ).toBeInTheDocument();
  });

  it('writes dashes for missing figures and the plural of missed moments', async () => {
    mount(() => ({
      window_days: 30,
      overall: overall({ precision: null, response_rate: null, median_response_min: null, missed_help: 3 }),
    }));
    await screen.findByText(/^Hai segnalato 3 momenti in cui/);
    expect(screen.getAllByText('—')).toHaveLength(3);
  });

  it('leaves out the missed moments when there are none', async () => {
    mount(() => ({ window_days: 30, overall: overall({ missed_help: 0 }) }));
    await screen.findByText('Ultimi 30 giorni · solo tuo, privato.');
    expect(screen.queryByText(/^Hai segnalato/)).toBeNull();
  });

  it.each([
    ['no answers yet', () => ({ window_days: 30, overall: overall({ responded: 0 }) })],
    ['no overall', () => ({ window_days: 30 })],
    ['a null reply', () => null],
    [
      'a failure',
      () => {
        throw 'GET /intervention-quality: 500 Internal Server Error';
      },
    ],
  ])('%s shows the explanation and no error', async (_, reply) => {
    const { view } = mount(reply);
    expect(await screen.findByText(explanation)).toHaveClass('hint');
    expect(view.container.querySelector('.error')).toBeNull();
    expect(view.container.querySelector('.quality-grid')).toBeNull();
  });
});
