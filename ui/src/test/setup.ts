import { cleanup } from '@testing-library/react';
import { installPage } from '../bridge';
import { takeSurprises } from './surprises';

afterEach(() => {
  cleanup();
  installPage(null);
  const surprises = takeSurprises();
  if (surprises.length) throw new Error(`unexpected bridge traffic:\n  ${surprises.join('\n  ')}`);
});
