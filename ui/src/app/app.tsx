import * as Tooltip from '@radix-ui/react-tooltip';
import { useEffect, type ReactElement } from 'react';
import { StartGate } from '../features/frame/components/start-gate';
import { LadderPage } from '../features/ladder/components/ladder-page';
import { SampleLadderGrid } from '../features/ladder/components/sample-grid';
import { MarketsPage } from '../features/markets/components/markets-page';
import { SettingsPage } from '../features/settings/components/settings-page';
import { PreviewGridProvider, useLadderSkinVars } from '../lib/ladder-settings';
import { navigate, useRoute, type Route } from '../lib/router';
import { ToastHost } from '../lib/toast';

const kPages: Record<Route, () => ReactElement> = {
  '/': StartGate,
  '/markets': MarketsPage,
  '/settings': SettingsPage,
  '/ladder': LadderPage,
};

/** The page of the window's route and, except in a ladder window (which shows its own notices), the toast host. */
export function App() {
  const { route } = useRoute();
  useLadderSkinVars();
  useEffect(() => {
    if (route === null) navigate('/', { replace: true });
  }, [route]);
  const shown = route ?? '/';
  const Page = kPages[shown];
  return (
    <Tooltip.Provider delayDuration={400}>
      <PreviewGridProvider value={SampleLadderGrid}>
        <Page key={shown} />
        {shown === '/ladder' ? null : <ToastHost />}
      </PreviewGridProvider>
    </Tooltip.Provider>
  );
}
