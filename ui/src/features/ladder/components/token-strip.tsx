import { useState } from 'react';
import { useT } from '../../../lib/i18n';
import { toast, toastError } from '../../../lib/toast';
import { bookAbrir, bookFechar } from '../api/ladder-api';

/** A window that is not a ladder popup connects its book by hand from a token id. */
export function TokenStrip({ onToken }: { onToken(token: string): void }) {
  const text = useT();
  const [value, setValue] = useState('');
  const [running, setRunning] = useState(false);
  const connect = () => {
    const token = value.trim();
    if (token === '') {
      toast({ title: text.ladder.avisos.tokenInvalido, variant: 'destructive' });
      return;
    }
    bookAbrir(token).then(
      () => {
        setRunning(true);
        onToken(token);
      },
      (e) => toastError(text.ladder.avisos.erro, e),
    );
  };
  const stop = () => {
    bookFechar().then(
      () => setRunning(false),
      (e) => toastError(text.ladder.avisos.erro, e),
    );
  };
  return (
    <div className="lw-token-strip" data-part="token-strip">
      <input
        aria-label={text.ladder.tokenId}
        placeholder={text.ladder.tokenId}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && connect()}
      />
      {running ? (
        <button type="button" data-action="stop" onClick={stop}>
          {text.ladder.parar}
        </button>
      ) : (
        <button type="button" data-action="connect" onClick={connect}>
          {text.ladder.conectar}
        </button>
      )}
    </div>
  );
}
