import { act, render, screen } from '@testing-library/react';
import { FakeEngine } from '../../test/fake-engine';
import { useT } from '../i18n';
import { TermsCheckbox } from './terms-checkbox';
import { TermsDialog } from './terms-dialog';
import { acceptTerms, kTermsVersion, normaliseTerms, normaliseTermsLang, resetTerms, termsAccepted, termsPrefs } from './terms-prefs';
import { boldRuns, kTermsTexts } from './terms-text';

describe('the terms record', () => {
  it.each([
    [undefined, { version: '', acceptedAt: 0 }],
    [{ version: kTermsVersion, acceptedAt: 5 }, { version: kTermsVersion, acceptedAt: 5 }],
    [{ version: kTermsVersion, acceptedAt: -5 }, { version: kTermsVersion, acceptedAt: 0 }],
    [{ version: kTermsVersion, acceptedAt: '5' }, { version: kTermsVersion, acceptedAt: 0 }],
    [{ version: kTermsVersion, acceptedAt: Number.NaN }, { version: kTermsVersion, acceptedAt: 0 }],
    [{ version: 'x'.repeat(40), acceptedAt: 1 }, { version: 'x'.repeat(32), acceptedAt: 1 }],
    [{ version: 7, acceptedAt: 1 }, { version: '', acceptedAt: 1 }],
    ['text', { version: '', acceptedAt: 0 }],
  ])('reads %j as %j', (raw, record) => {
    expect(normaliseTerms(raw)).toEqual(record);
  });

  it.each([
    [{ version: kTermsVersion, acceptedAt: 1 }, true],
    [{ version: '2025-01-01', acceptedAt: 1 }, false],
    [{ version: kTermsVersion, acceptedAt: 0 }, false],
    [normaliseTerms({ version: kTermsVersion, acceptedAt: -1 }), false],
  ])('counts %j as accepted: %s', (record, accepted) => {
    expect(termsAccepted(record)).toBe(accepted);
  });

  it.each([
    [{ lang: 'es' }, 'es'],
    [{ lang: 'en' }, 'en'],
    [{ lang: 'fr' }, 'pt'],
    [null, 'pt'],
  ])('reads the terms language %j as %s', (raw, lang) => {
    expect(normaliseTermsLang(raw).lang).toBe(lang);
  });

  it('stores an acceptance of the current version and forgets it on reset', async () => {
    const engine = new FakeEngine();
    engine.install();
    acceptTerms(1234);
    await engine.flush();
    expect(JSON.parse(engine.store.get('velkor_terms')!)).toEqual({ version: kTermsVersion, acceptedAt: 1234 });
    expect(termsAccepted()).toBe(true);
    resetTerms();
    await engine.flush();
    expect(JSON.parse(engine.store.get('velkor_terms')!)).toEqual({ version: '', acceptedAt: 0 });
    expect(termsAccepted()).toBe(false);
  });

  it('splits bold runs', () => {
    expect(boldRuns('a **b** c')).toEqual([
      { text: 'a ', bold: false },
      { text: 'b', bold: true },
      { text: ' c', bold: false },
    ]);
  });

  it('has seven sections and three link labels in each language', () => {
    for (const text of Object.values(kTermsTexts)) {
      expect(text.sections).toHaveLength(7);
      expect(text.linkLabels).toHaveLength(3);
      for (const section of text.sections) expect(section.paragraphs.length).toBeGreaterThan(0);
    }
  });
});

describe('the acceptance checkbox and the dialog', () => {
  function UiTitle() {
    return <h1>{useT().idioma.titulo}</h1>;
  }

  it('leaves the box unchecked for an older version; checking accepts; unchecking leaves the terms accepted', async () => {
    const engine = new FakeEngine({ store: { velkor_terms: JSON.stringify({ version: '2020-01-01', acceptedAt: 99 }) } });
    engine.install();
    render(<TermsCheckbox />);
    const box = screen.getByRole('checkbox') as HTMLInputElement;
    expect(box.checked).toBe(false);
    act(() => box.click());
    await act(() => engine.flush());
    expect(box.checked).toBe(true);
    expect(termsPrefs.read().version).toBe(kTermsVersion);
    act(() => box.click());
    await act(() => engine.flush());
    expect(box.checked).toBe(true);
    expect(termsAccepted()).toBe(true);
  });

  it('accepts in Spanish, stores the terms language, and keeps the rest of the page in its own language', async () => {
    const engine = new FakeEngine();
    engine.install();
    let accepted = 0;
    render(
      <>
        <UiTitle />
        <TermsDialog open onOpenChange={() => undefined} onAccept={() => (accepted += 1)} />
      </>,
    );
    act(() => (screen.getByRole('button', { name: 'ES' }) as HTMLButtonElement).click());
    await act(() => engine.flush());
    expect(screen.getByRole('dialog').textContent).toContain('Términos de uso');
    expect(screen.getByRole('dialog').textContent).toContain(`Versión del texto: ${kTermsVersion}`);
    act(() => screen.getByRole('button', { name: 'He leído y acepto' }).click());
    expect(accepted).toBe(1);
    expect(JSON.parse(engine.store.get('velkor_terms_lang')!)).toEqual({ lang: 'es' });
    expect(screen.getByRole('heading', { level: 1, hidden: true }).textContent).toBe('Idioma');
  });

  it('offers no accept button when opened without an accept action', () => {
    new FakeEngine().install();
    render(<TermsDialog open onOpenChange={() => undefined} />);
    expect(screen.queryByRole('button', { name: 'Li e aceito' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Fechar' })).toBeTruthy();
  });
});
