import { act } from '@testing-library/react';
import { diagCommands } from '../../test/fake-commands';
import { FakeEngine, Refusal } from '../../test/fake-engine';
import { clearToasts, useToasts } from '../toast';
import { copyDiagnostics, copyText } from './copy-report';

/** A window whose clipboard service and page copy behave as asked; records what each received. */
function fakeScope(clipboard: 'takes' | 'refuses' | 'absent', pageCopy: 'copies' | 'refuses' | 'throws') {
  const seen: { clipboard: string[]; selected: string[] } = { clipboard: [], selected: [] };
  const doc = document;
  // jsdom has no execCommand: the page copy is this stand-in for the test's length.
  const execCommand = ((command: string) => {
    const area = doc.querySelector('textarea');
    if (command === 'copy' && area) seen.selected.push(area.value);
    if (pageCopy === 'throws') throw new Error('not allowed');
    return pageCopy === 'copies';
  }) as typeof doc.execCommand;
  Object.defineProperty(doc, 'execCommand', { value: execCommand, configurable: true, writable: true });
  const navigator =
    clipboard === 'absent'
      ? {}
      : {
          clipboard: {
            writeText: (text: string) => {
              seen.clipboard.push(text);
              return clipboard === 'takes' ? Promise.resolve() : Promise.reject(new DOMException('denied', 'NotAllowedError'));
            },
          },
        };
  const scope = { navigator, document: doc } as unknown as Window;
  return { scope, seen, restore: () => void delete (doc as unknown as Record<string, unknown>).execCommand };
}

describe('copying the diagnostics report', () => {
  const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
  afterEach(() => {
    log.mockClear();
    act(() => clearToasts());
  });

  it.each([
    ['takes', 'refuses', 'clipboard', { clipboard: 1, selected: 0, console: 0 }],
    ['refuses', 'copies', 'textarea', { clipboard: 1, selected: 1, console: 0 }],
    ['absent', 'copies', 'textarea', { clipboard: 0, selected: 1, console: 0 }],
    ['refuses', 'refuses', 'console', { clipboard: 1, selected: 1, console: 1 }],
    ['refuses', 'throws', 'console', { clipboard: 1, selected: 1, console: 1 }],
  ] as const)('clipboard %s, page copy %s → %s', async (clipboard, pageCopy, outcome, counts) => {
    const { scope, seen, restore } = fakeScope(clipboard, pageCopy);
    try {
      expect(await copyText('relatório', scope)).toBe(outcome);
      expect({ clipboard: seen.clipboard.length, selected: seen.selected.length, console: log.mock.calls.length }).toEqual(counts);
      expect(document.querySelector('textarea')).toBeNull();
      if (counts.console) expect(log).toHaveBeenCalledWith('relatório');
    } finally {
      restore();
    }
  });

  it.each([
    ['takes', true, 'Diagnóstico copiado', 'Cola no chat — é a sequência dos eventos desta sessão.'],
    ['refuses', false, 'Diagnóstico no console', 'A janela não deixou copiar; o texto foi pro console.'],
  ] as const)('asks the engine for the report with the context; clipboard %s → the %s notice', async (clipboard, copied, title, description) => {
    const engine = new FakeEngine({ commands: diagCommands((context) => `# diagnóstico da ladder\n# ${JSON.stringify(context)}`) });
    engine.install();
    const { scope, seen, restore } = fakeScope(clipboard, 'refuses');
    try {
      const done = copyDiagnostics({ mercado: 'abc123' }, scope);
      await engine.flush();
      expect(await done).toBe(copied);
      expect(engine.calls).toEqual([{ label: 'main', cmd: 'diag_report', args: { context: { mercado: 'abc123' } } }]);
      expect(seen.clipboard).toEqual(['# diagnóstico da ladder\n# {"mercado":"abc123"}']);
      expect(useToasts.getState().toasts.map(({ title, description, variant }) => ({ title, description, variant }))).toEqual([
        { title, description, variant: 'default' },
      ]);
    } finally {
      restore();
    }
  });

  it('shows the engine refusal as a destructive toast and copies nothing', async () => {
    const engine = new FakeEngine({ commands: diagCommands(new Refusal({ text: 'no session for this window' })) });
    engine.install();
    const { scope, seen, restore } = fakeScope('takes', 'copies');
    try {
      const done = copyDiagnostics(undefined, scope);
      await engine.flush();
      expect(await done).toBe(false);
      expect(engine.calls[0].args).toEqual({});
      expect(seen.clipboard).toEqual([]);
      const [shown] = useToasts.getState().toasts;
      expect(shown).toMatchObject({ title: 'Erro', description: 'no session for this window', variant: 'destructive' });
    } finally {
      restore();
    }
  });
});
